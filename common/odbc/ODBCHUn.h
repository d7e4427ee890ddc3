// Declarations of the ODBC driver manager's entry points that the suite binds
// at run time (unixODBC's libodbc.so.2). The types and constants come from the
// driver manager's own headers; nothing is linked against it.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace tly {

// The entry points in the order in which they are bound. The first 35 are the
// binding of the catalogue routines; the next two serve the data-access layer
// (column count and affected rows), the last one the drivers that have no
// wide-character entry points (see OdbcDriverConnect.h). Text calls are the
// wide-character variants, except SQLBrowseConnect and that last one.
#define TLY_ODBC_ENTRY_POINTS(X) \
    X(SQLAllocHandle)            \
    X(SQLSetEnvAttr)             \
    X(SQLFreeHandle)             \
    X(SQLBrowseConnect)          \
    X(SQLDisconnect)             \
    X(SQLSetConnectAttrW)        \
    X(SQLDataSourcesW)           \
    X(SQLConnectW)               \
    X(SQLTablesW)                \
    X(SQLProceduresW)            \
    X(SQLBindCol)                \
    X(SQLFetch)                  \
    X(SQLDriverConnectW)         \
    X(SQLExecDirectW)            \
    X(SQLGetDiagRecW)            \
    X(SQLColAttributeW)          \
    X(SQLGetData)                \
    X(SQLCloseCursor)            \
    X(SQLPrimaryKeysW)           \
    X(SQLPrepareW)               \
    X(SQLExecute)                \
    X(SQLBindParameter)          \
    X(SQLFreeStmt)               \
    X(SQLDescribeColW)           \
    X(SQLFetchScroll)            \
    X(SQLSetStmtAttrW)           \
    X(SQLSetPos)                 \
    X(SQLEndTran)                \
    X(SQLParamData)              \
    X(SQLPutData)                \
    X(SQLColumnsW)               \
    X(SQLProcedureColumnsW)      \
    X(SQLDriversW)               \
    X(SQLMoreResults)            \
    X(SQLGetInfoW)               \
    X(SQLNumResultCols)          \
    X(SQLRowCount)               \
    X(SQLDriverConnect)

// The bound entry points: each member has the type of the function of the
// same name.
struct TOdbcApi {
#define TLY_ODBC_DECLARE_MEMBER(name) decltype(&::name) name = nullptr;
    TLY_ODBC_ENTRY_POINTS(TLY_ODBC_DECLARE_MEMBER)
#undef TLY_ODBC_DECLARE_MEMBER
};

// Number of entry points bound, in the order of TLY_ODBC_ENTRY_POINTS.
inline constexpr int kOdbcEntryPointCount = 38;

// SQL Server's connection attribute that enables bulk copy.
inline constexpr SQLINTEGER SQL_COPT_SS_BCP = 1219;

}  // namespace tly
