/*
 * Runs one ODBC statement at a time and delivers its rows as QVariants or as references into the
 * row buffers. Execute prepares when needed, binds the parameters and runs; Describe then reads
 * the columns, and BindBlock tries to bind buffers for many rows per SQLFetch. Fetch and
 * FetchInPlace step through such a block, or read row by row with SQLGetData when nothing is
 * bound. The driver keeps raw pointers into the parameter and block buffers, so their lifetime and
 * the order of bind, fetch and unbind matter throughout.
 */
#include "OdbcStatement.h"

#include "DbConnection.h"
#include "DbError.h"
#include "DbTimeStamp.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tly {

namespace {

// The pointer lives only as long as the text stays alive and unchanged. The const is dropped
// because ODBC declares its input texts as writable; utf16() ends with a zero, which SQL_NTS
// relies on.
SQLWCHAR* Wide(const QString& text) {
    return reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(text.utf16()));
}

// Size of each SQLGetData request in ReadPieces; longer values take several requests.
constexpr SQLLEN kPieceBytes = 64 * 1024;
// Block reading: texts up to this many characters are bound; a block holds
// at most this many bytes of bound values and at most this many rows.
constexpr SQLULEN kMaxBoundChars = 4000;
// Whichever of the two limits is reached first sets the rows per block, see BindBlock.
constexpr SQLLEN kBlockBytes = 1024 * 1024;
constexpr SQLULEN kMaxBlockRows = 512;
// Plain time stamps are read as text: room for any a database writes.
constexpr SQLLEN kMaxTimeStampChars = 48;

}  // namespace

// The kind chosen here decides how BindBlock binds a column and how ReadColumn reads it. A type
// that is not listed counts as text.
DbFieldType FieldTypeOfSqlType(SQLSMALLINT sqlType, SQLSMALLINT decimals) {
    switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_GUID:
            return DbFieldType::String;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_BIT:
            return DbFieldType::Integer;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            // DECIMAL(10,0) counts as Integer and DECIMAL(10,2) as Float, which is read as a
            // double.
            return decimals == 0 ? DbFieldType::Integer : DbFieldType::Float;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return DbFieldType::Float;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATE:
        case SQL_TIMESTAMP:
            return DbFieldType::DateTime;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return DbFieldType::Blob;
        default:
            return DbFieldType::String;
    }
}

// Registered so that the connection can reach its statements, for example to call Detach.
OdbcStatement::OdbcStatement(DbConnection* connection) : connection_(connection) {
    connection_->Register(this);
}

OdbcStatement::~OdbcStatement() {
    // Null after Detach(true), when there is no connection left to unregister from.
    if (connection_) {
        connection_->Unregister(this);
    }
    handle_.Free();
}

// Drops everything tied to the driver's handle but keeps sql_, so a later Execute on a reopened
// connection allocates and prepares again by itself. The cached answer about the driver goes too,
// since the next connection may use another one.
void OdbcStatement::Detach(bool connectionGone) {
    handle_.Free();
    prepared_ = false;
    cursorOpen_ = false;
    UnbindBlock();
    driverReadsWithinBlocks_.reset();
    if (connectionGone) {
        connection_ = nullptr;
    }
}

// Setting the same text again changes nothing: the statement stays prepared, and an open cursor
// stays open.
void OdbcStatement::SetSql(const QString& sql) {
    if (sql != sql_) {
        CloseCursor();
        sql_ = sql;
        prepared_ = false;
    }
}

// SQL_NO_DATA passes as no error, so callers for which it means something must test the return
// code themselves. Any other failure is noted on the connection and thrown with the handle's
// diagnostics.
void OdbcStatement::Check(SQLRETURN rc, const char* call) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        if (connection_) {
            connection_->NoteStatementFailure();
        }
        throw DbConnection::ErrorOf(handle_, QStringLiteral("%1 failed").arg(QLatin1String(call)));
    }
}

// Must run before anything uses handle_: the handle is allocated on first use, and again after
// Detach.
void OdbcStatement::EnsureHandle() {
    if (!connection_ || !connection_->Connected()) {
        throw DbError(QStringLiteral("Connection is closed"));
    }
    if (handle_) {
        return;
    }
    const OdbcHandle& dbc = connection_->Handle();
    if (!SQL_SUCCEEDED(OdbcHandle::Allocate(dbc.library(), SQL_HANDLE_STMT, dbc.get(), handle_))) {
        throw DbConnection::ErrorOf(dbc, QStringLiteral("Cannot allocate a statement"));
    }
    prepared_ = false;
    // Set only when a handle is allocated, so a changed timeout does not reach a handle that
    // already exists. Zero or less leaves the driver's default.
    if (const int seconds = connection_->QueryTimeoutSeconds(); seconds > 0) {
        // A driver that cannot time statements out says so with a warning
        // or an error; the statement runs either way.
        handle_.api().SQLSetStmtAttrW(handle_.get(), SQL_ATTR_QUERY_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)),
                                      SQL_IS_UINTEGER);
    }
}

// SQL_CLOSE discards the pending rows but keeps the prepared statement, so prepared_ stays as it
// is and Execute can run again without a new SQLPrepare.
void OdbcStatement::CloseCursor() {
    if (handle_ && cursorOpen_) {
        handle_.api().SQLFreeStmt(handle_.get(), SQL_CLOSE);
    }
    cursorOpen_ = false;
    UnbindBlock();
}

// The driver holds pointers to the column buffers, blockRows_ and rowStatus_. They are taken back
// before bound_ is cleared, or a later fetch would write into freed memory. The row array size
// returns to 1 because the row-by-row path expects one row per SQLFetch.
void OdbcStatement::UnbindBlock() {
    if (handle_ && blockBound_) {
        const TOdbcApi& api = handle_.api();
        api.SQLFreeStmt(handle_.get(), SQL_UNBIND);
        api.SQLSetStmtAttrW(handle_.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1),
                            0);
        api.SQLSetStmtAttrW(handle_.get(), SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        api.SQLSetStmtAttrW(handle_.get(), SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    }
    blockBound_ = false;
    blockRows_ = 0;
    blockPosition_ = 0;
    blockSize_ = 1;
    bound_.clear();
}

bool OdbcStatement::DriverReadsWithinBlocks() {
    // Asked once and then cached, since Describe leads here for each result that has columns.
    if (!driverReadsWithinBlocks_) {
        const OdbcHandle& dbc = connection_->Handle();
        SQLUINTEGER extensions = 0;
        // Blocks need all three: SQLGetData on a column in any position, on a row inside a block,
        // and on a column that is also bound, which happens when a value was longer than its
        // buffer.
        constexpr SQLUINTEGER kNeeded = SQL_GD_ANY_COLUMN | SQL_GD_BLOCK | SQL_GD_BOUND;
        // Only the PostgreSQL driver is trusted with it: MariaDB's driver
        // claims the same extensions but answers empty values for unbound
        // columns of every row after a block's first.
        SQLWCHAR driver[64] = {};
        SQLSMALLINT driverBytes = 0;
        const bool postgres =
            SQL_SUCCEEDED(dbc.api().SQLGetInfoW(dbc.get(), SQL_DRIVER_NAME, driver, sizeof driver,
                                                &driverBytes)) &&
            QString::fromUtf16(reinterpret_cast<const char16_t*>(driver))
                .startsWith(QLatin1String("psqlodbc"), Qt::CaseInsensitive);
        driverReadsWithinBlocks_ =
            postgres &&
            SQL_SUCCEEDED(dbc.api().SQLGetInfoW(dbc.get(), SQL_GETDATA_EXTENSIONS, &extensions,
                                                sizeof extensions, nullptr)) &&
            (extensions & kNeeded) == kNeeded;
    }
    return *driverReadsWithinBlocks_;
}

void OdbcStatement::BindBlock() {
    // Starts from the unbound state, so each early return below leaves a statement that Fetch
    // reads row by row.
    UnbindBlock();
    if (!cursorOpen_ || columns_.empty() || !DriverReadsWithinBlocks()) {
        return;
    }
    // Short values are bound; blobs and long texts stay unbound and are read
    // in pieces row by row, as without blocks.
    bound_.clear();
    bound_.resize(columns_.size());
    SQLLEN rowBytes = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        const DbColumn& column = columns_[i];
        BoundColumn& b = bound_[i];
        // A size of 0 means the driver gives no usable limit, so such a column stays unbound like
        // one that is too long.
        const bool shortText = column.size > 0 && column.size <= kMaxBoundChars;
        switch (column.type) {
            case DbFieldType::Integer:
                // Read as text because DECIMAL(38,0) can exceed 64 bits. Its buffer takes (38 + 3)
                // * 2 = 82 bytes.
                if (column.sqlType == SQL_NUMERIC || column.sqlType == SQL_DECIMAL) {
                    if (shortText) {
                        b.cType = SQL_C_WCHAR;
                        // digits, sign, point and terminator
                        b.elementBytes = static_cast<SQLLEN>(column.size + 3) * 2;
                    }
                } else {
                    b.cType = SQL_C_SBIGINT;
                    b.elementBytes = sizeof(SQLBIGINT);
                }
                break;
            case DbFieldType::Float:
                b.cType = SQL_C_DOUBLE;
                b.elementBytes = sizeof(double);
                break;
            case DbFieldType::DateTime:
                if (plainTimeStamps_) {
                    b.cType = SQL_C_WCHAR;
                    b.elementBytes = (kMaxTimeStampChars + 1) * 2;
                } else {
                    b.cType = SQL_C_TYPE_TIMESTAMP;
                    b.elementBytes = sizeof(SQL_TIMESTAMP_STRUCT);
                }
                break;
            case DbFieldType::Blob:
                break;
            case DbFieldType::String:
            case DbFieldType::Unknown:
            default:
                if (shortText) {
                    b.cType = SQL_C_WCHAR;
                    // VARCHAR(50) takes (50 + 1) * 2 = 102 bytes. A value that still does not fit
                    // shows in its indicator and is read again whole.
                    b.elementBytes = static_cast<SQLLEN>(column.size + 1) * 2;
                }
                break;
        }
        // Each column also counts its length indicator, even when it stays unbound, so the sum is
        // never zero and the division below is valid.
        rowBytes += b.elementBytes + static_cast<SQLLEN>(sizeof(SQLLEN));
    }
    // With blobs and long texts only, a block would save nothing, as each value needs its own
    // SQLGetData anyway.
    if (std::none_of(bound_.begin(), bound_.end(),
                     [](const BoundColumn& b) { return b.cType != 0; })) {
        bound_.clear();  // nothing to bind: read row by row
        return;
    }
    // With 8-byte indicators, one VARCHAR(4000) column makes 8002 + 8 = 8010 bytes per row, hence
    // 1048576 / 8010 = 130 rows. A narrow row is capped at 512, and a row wider than the block
    // still gets 1.
    blockSize_ =
        std::clamp<SQLULEN>(static_cast<SQLULEN>(kBlockBytes / rowBytes), 1, kMaxBlockRows);
    const TOdbcApi& api = handle_.api();
    rowStatus_.assign(blockSize_, SQL_ROW_SUCCESS);
    blockBound_ = true;  // from here on, CloseCursor undoes the binding
    // The array size must be accepted with plain SQL_SUCCESS: a success with a warning can mean
    // that the driver chose another size, and the buffers are made for exactly blockSize_ rows.
    if (api.SQLSetStmtAttrW(handle_.get(), SQL_ATTR_ROW_ARRAY_SIZE,
                            reinterpret_cast<SQLPOINTER>(blockSize_), 0) != SQL_SUCCESS ||
        !SQL_SUCCEEDED(
            api.SQLSetStmtAttrW(handle_.get(), SQL_ATTR_ROWS_FETCHED_PTR, &blockRows_, 0)) ||
        !SQL_SUCCEEDED(
            api.SQLSetStmtAttrW(handle_.get(), SQL_ATTR_ROW_STATUS_PTR, rowStatus_.data(), 0))) {
        UnbindBlock();
        return;
    }
    for (size_t i = 0; i < bound_.size(); ++i) {
        BoundColumn& b = bound_[i];
        if (b.cType == 0) {
            continue;
        }
        // Column-wise binding: one array per column with a fixed-width element for each row. The
        // memory starts uninitialised, so an element may be read only after a fetch has filled it
        // and its indicator says it is not NULL.
        b.data = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(b.elementBytes) *
                                                        blockSize_);
        b.indicators.assign(blockSize_, 0);
        // ODBC counts columns from 1. A refused column gives up the whole block, not just that
        // column.
        if (!SQL_SUCCEEDED(api.SQLBindCol(handle_.get(), static_cast<SQLUSMALLINT>(i + 1), b.cType,
                                          b.data.get(), b.elementBytes, b.indicators.data()))) {
            UnbindBlock();
            return;
        }
    }
}

// Turns a value into the buffer, types and length indicator that SQLBindParameter needs. The bytes
// are copied or shared into p.data, so the caller's QVariant need not outlive the call, but p
// itself must stay in place until the statement has run.
void OdbcStatement::FillParam(ParamBuffer& p, const QVariant& value, bool utf8Text,
                              bool timeStampText) {
    p = ParamBuffer();
    const int type = value.typeId();
    if (type == qMetaTypeId<DbTimeStamp>() && !value.isNull()) {
        // As it stands, with as many fraction digits as it holds.
        const DbTimeStamp t = value.value<DbTimeStamp>();
        // Goes round once more as a text, so the utf8Text choice applies to it as well.
        if (timeStampText) {
            return FillParam(p, t.ToString(), utf8Text, false);
        }
        SQL_TIMESTAMP_STRUCT ts{};
        ts.year = static_cast<SQLSMALLINT>(t.year);
        ts.month = static_cast<SQLUSMALLINT>(t.month);
        ts.day = static_cast<SQLUSMALLINT>(t.day);
        ts.hour = static_cast<SQLUSMALLINT>(t.hour);
        ts.minute = static_cast<SQLUSMALLINT>(t.minute);
        ts.second = static_cast<SQLUSMALLINT>(t.second);
        ts.fraction = t.nanoseconds;
        p.cType = SQL_C_TYPE_TIMESTAMP;
        p.sqlType = SQL_TYPE_TIMESTAMP;
        // 120000000 ns needs 3 decimals, 123456000 needs 6 and 123456789 needs 9. The column size
        // is the 19 characters up to the seconds plus the point and the decimals: 23, 26 or 29.
        p.decimals = t.nanoseconds % 1000000u == 0 ? 3 : (t.nanoseconds % 1000u == 0 ? 6 : 9);
        p.columnSize = 20 + static_cast<SQLULEN>(p.decimals);
        p.data = QByteArray(reinterpret_cast<const char*>(&ts), sizeof ts);
        p.indicator = sizeof ts;
        return;
    }
    // The variant's type alone picks the SQL type here, which is why DbNull keeps one. The zero
    // bytes only provide a buffer; SQL_NULL_DATA tells the driver not to read a value from it.
    if (value.isNull()) {
        p.indicator = SQL_NULL_DATA;
        p.columnSize = 1;
        p.data = QByteArray(8, '\0');
        switch (type) {
            case QMetaType::QByteArray:
                p.cType = SQL_C_BINARY;
                p.sqlType = SQL_VARBINARY;
                break;
            case QMetaType::QDateTime:
            case QMetaType::QDate:
                p.cType = SQL_C_TYPE_TIMESTAMP;
                p.sqlType = SQL_TYPE_TIMESTAMP;
                p.columnSize = 23;
                p.decimals = 3;
                p.data = QByteArray(sizeof(SQL_TIMESTAMP_STRUCT), '\0');
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Bool:
                p.cType = SQL_C_SLONG;
                p.sqlType = SQL_INTEGER;
                p.columnSize = 10;
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                p.cType = SQL_C_DOUBLE;
                p.sqlType = SQL_DOUBLE;
                p.columnSize = 15;
                break;
            default:
                // Also reached by a QVariant without a type.
                p.cType = utf8Text ? SQL_C_CHAR : SQL_C_WCHAR;
                p.sqlType = utf8Text ? SQL_VARCHAR : SQL_WVARCHAR;
                break;
        }
        return;
    }
    switch (type) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Bool: {
            const qint64 v =
                type == QMetaType::Bool ? (value.toBool() ? 1 : 0) : value.toLongLong();
            // The smaller type is used when the value fits: 2147483647 binds as INTEGER and
            // 2147483648 as BIGINT.
            if (v >= std::numeric_limits<SQLINTEGER>::min() &&
                v <= std::numeric_limits<SQLINTEGER>::max()) {
                const SQLINTEGER v32 = static_cast<SQLINTEGER>(v);
                p.cType = SQL_C_SLONG;
                p.sqlType = SQL_INTEGER;
                p.columnSize = 10;
                p.data = QByteArray(reinterpret_cast<const char*>(&v32), sizeof v32);
            } else {
                const SQLBIGINT v64 = v;
                p.cType = SQL_C_SBIGINT;
                p.sqlType = SQL_BIGINT;
                p.columnSize = 19;
                p.data = QByteArray(reinterpret_cast<const char*>(&v64), sizeof v64);
            }
            // For a fixed-size C type the driver knows the length and needs no byte count; the
            // indicator only must not be SQL_NULL_DATA.
            p.indicator = 0;
            return;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            const double v = value.toDouble();
            p.cType = SQL_C_DOUBLE;
            p.sqlType = SQL_DOUBLE;
            p.columnSize = 15;
            p.data = QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
            p.indicator = 0;
            return;
        }
        case QMetaType::QDateTime:
        case QMetaType::QDate: {
            // A plain date becomes midnight local time. A QDateTime in UTC or another zone is
            // converted below, so the database receives local wall-clock time throughout.
            QDateTime dt = type == QMetaType::QDate
                               ? QDateTime(value.toDate(), QTime(0, 0), Qt::LocalTime)
                               : value.toDateTime();
            if (dt.timeSpec() != Qt::LocalTime) {
                dt = dt.toLocalTime();
            }
            SQL_TIMESTAMP_STRUCT ts{};
            ts.year = static_cast<SQLSMALLINT>(dt.date().year());
            ts.month = static_cast<SQLUSMALLINT>(dt.date().month());
            ts.day = static_cast<SQLUSMALLINT>(dt.date().day());
            ts.hour = static_cast<SQLUSMALLINT>(dt.time().hour());
            ts.minute = static_cast<SQLUSMALLINT>(dt.time().minute());
            ts.second = static_cast<SQLUSMALLINT>(dt.time().second());
            // The fraction field counts nanoseconds: 250 ms becomes 250000000.
            ts.fraction = static_cast<SQLUINTEGER>(dt.time().msec()) * 1000000u;
            p.cType = SQL_C_TYPE_TIMESTAMP;
            p.sqlType = SQL_TYPE_TIMESTAMP;
            p.columnSize = 23;
            p.decimals = 3;
            p.data = QByteArray(reinterpret_cast<const char*>(&ts), sizeof ts);
            p.indicator = sizeof ts;
            return;
        }
        case QMetaType::QByteArray: {
            p.data = value.toByteArray();
            p.cType = SQL_C_BINARY;
            // Up to 8000 bytes bind as VARBINARY, anything longer as the long type.
            p.sqlType = p.data.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
            p.columnSize = static_cast<SQLULEN>(qMax<qsizetype>(1, p.data.size()));
            p.indicator = p.data.size();
            if (p.data.isEmpty()) {
                // The indicator stays 0, so the padding byte is not part of the value and an empty
                // array remains distinct from NULL.
                p.data = QByteArray(1, '\0');  // a valid buffer for an empty value
            }
            return;
        }
        default: {
            const QString text = value.toString();
            if (utf8Text) {
                p.data = text.toUtf8();
                // Taken before the terminator is added, so that the zero is not counted. Length
                // and column size are in UTF-8 bytes here, not in characters.
                p.indicator = p.data.size();
                p.data.append('\0');
                p.cType = SQL_C_CHAR;
                p.sqlType = p.indicator > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
                p.columnSize = static_cast<SQLULEN>(qMax<SQLLEN>(1, p.indicator));
                return;
            }
            // Column size counts UTF-16 units but the indicator counts bytes: "abc" gives 3 and 6,
            // in a buffer of 8 bytes with its terminator.
            p.data = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            p.data.append(2, '\0');
            p.cType = SQL_C_WCHAR;
            p.sqlType = text.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            p.columnSize = static_cast<SQLULEN>(qMax<qsizetype>(1, text.size()));
            p.indicator = text.size() * 2;
            return;
        }
    }
}

// Runs the prepared text with one value per marker, in order, and returns whether there is a
// result to fetch. An earlier result is closed first, because a statement with an open cursor
// cannot be executed again.
bool OdbcStatement::Execute(const std::vector<QVariant>& values) {
    EnsureHandle();
    CloseCursor();
    const TOdbcApi& api = handle_.api();
    if (!prepared_) {
        Check(api.SQLPrepareW(handle_.get(), Wide(sql_), SQL_NTS), "SQLPrepare");
        prepared_ = true;
    }
    // Sized once before binding: SQLBindParameter stores the addresses of each buffer and
    // indicator, and SQLExecute reads them later. Growing the vector inside the loop would move
    // them.
    params_.assign(values.size(), ParamBuffer());
    for (size_t i = 0; i < values.size(); ++i) {
        ParamBuffer& p = params_[i];
        FillParam(p, values[i], connection_->TextInUtf8(), connection_->TimeStampsAsText());
        const SQLLEN bufferLength = p.data.size();
        Check(api.SQLBindParameter(handle_.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                   p.cType, p.sqlType, p.columnSize, p.decimals, p.data.data(),
                                   bufferLength, &p.indicator),
              "SQLBindParameter");
    }
    const SQLRETURN rc = api.SQLExecute(handle_.get());
    Check(rc, "SQLExecute");
    SQLLEN rows = -1;
    // An UPDATE or DELETE that matched no row reports SQL_NO_DATA, which counts as 0 rows rather
    // than as unknown.
    if (rc == SQL_NO_DATA) {
        rows = 0;
    } else if (!SQL_SUCCEEDED(api.SQLRowCount(handle_.get(), &rows))) {
        rows = -1;
    }
    rowsAffected_ = rows;
    Describe();
    return cursorOpen_;
}

// Runs a text without parameters and without preparing it. With drainResults all its results are
// run through and discarded, and RowsAffected keeps the count of the first statement.
bool OdbcStatement::ExecuteDirect(const QString& sql, bool drainResults) {
    EnsureHandle();
    CloseCursor();
    prepared_ = false;
    // The handle no longer holds the prepared text. With sql_ empty, a later SetSql of the same
    // text as before counts as a change and leads to a new prepare.
    sql_.clear();
    const TOdbcApi& api = handle_.api();
    SQLRETURN rc = api.SQLExecDirectW(handle_.get(), Wide(sql), SQL_NTS);
    Check(rc, "SQLExecDirect");
    SQLLEN rows = -1;
    if (rc == SQL_NO_DATA) {
        rows = 0;
    } else if (!SQL_SUCCEEDED(api.SQLRowCount(handle_.get(), &rows))) {
        rows = -1;
    }
    rowsAffected_ = rows;
    if (drainResults) {
        // Later statements of a batch report their errors only when their
        // results are reached.
        while (true) {
            rc = api.SQLMoreResults(handle_.get());
            if (rc == SQL_NO_DATA) {
                break;
            }
            Check(rc, "SQLMoreResults");
        }
        // Called directly because cursorOpen_ is still false at this point and CloseCursor would
        // skip the driver call.
        api.SQLFreeStmt(handle_.get(), SQL_CLOSE);
        columns_.clear();
        cursorOpen_ = false;
        return false;
    }
    Describe();
    return cursorOpen_;
}

// Reads the columns of the result just opened. No columns means the statement returns no rows, and
// cursorOpen_ then stays false; otherwise the block is bound before the first fetch.
void OdbcStatement::Describe() {
    columns_.clear();
    const TOdbcApi& api = handle_.api();
    SQLSMALLINT count = 0;
    Check(api.SQLNumResultCols(handle_.get(), &count), "SQLNumResultCols");
    cursorOpen_ = count > 0;
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        std::vector<SQLWCHAR> name(256, 0);
        SQLSMALLINT nameLength = 0;
        DbColumn column;
        SQLSMALLINT nullable = 0;
        SQLRETURN rc = api.SQLDescribeColW(
            handle_.get(), i, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
            &column.sqlType, &column.size, &column.decimals, &nullable);
        // The reported length leaves out the terminator, so 256 or more means that the name was
        // cut. A name of 300 characters is asked for again with room for 301.
        if (SQL_SUCCEEDED(rc) && nameLength >= static_cast<SQLSMALLINT>(name.size())) {
            name.assign(static_cast<size_t>(nameLength) + 1, 0);
            rc = api.SQLDescribeColW(handle_.get(), i, name.data(),
                                     static_cast<SQLSMALLINT>(name.size()), &nameLength,
                                     &column.sqlType, &column.size, &column.decimals, &nullable);
        }
        Check(rc, "SQLDescribeCol");
        qsizetype n = 0;
        // The name ends at its first zero, whatever length the driver reported.
        while (n < static_cast<qsizetype>(name.size()) && name[n] != 0) {
            ++n;
        }
        column.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data()), n);
        column.type = FieldTypeOfSqlType(column.sqlType, column.decimals);
        columns_.push_back(column);
    }
    BindBlock();
}

// Delivers the next row as values, from the block when one is bound. After the last row the cursor
// is closed, so further calls return false without asking the driver.
bool OdbcStatement::Fetch(std::vector<QVariant>& row) {
    if (!cursorOpen_ || !handle_) {
        return false;
    }
    if (blockBound_) {
        return FetchBlockRow(row);
    }
    const SQLRETURN rc = handle_.api().SQLFetch(handle_.get());
    if (rc == SQL_NO_DATA) {
        CloseCursor();
        return false;
    }
    Check(rc, "SQLFetch");
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
        // Read in ascending order, since without extensions SQLGetData need not support going back
        // to an earlier column.
        row[i] = ReadColumn(static_cast<SQLUSMALLINT>(i + 1), columns_[i]);
    }
    return true;
}

// Reads the current row's value into pieces_ and returns its length in bytes, or -1 for NULL; an
// empty value gives 0. The buffer is shared by all columns and only grows, so the bytes must be
// copied out before the next call.
qsizetype OdbcStatement::ReadPieces(SQLUSMALLINT index, SQLSMALLINT cType) {
    const TOdbcApi& api = handle_.api();
    const SQLLEN terminator = cType == SQL_C_WCHAR ? 2 : (cType == SQL_C_CHAR ? 1 : 0);
    const SQLLEN room = kPieceBytes - terminator;
    qsizetype used = 0;
    while (true) {
        if (pieces_.size() < used + kPieceBytes) {
            pieces_.resize(used + kPieceBytes);
        }
        char* piece = pieces_.data() + used;
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            api.SQLGetData(handle_.get(), index, cType, piece, kPieceBytes, &indicator);
        // The driver has no more of this value to give; what was gathered so far is complete.
        if (rc == SQL_NO_DATA) {
            break;
        }
        Check(rc, "SQLGetData");
        if (indicator == SQL_NULL_DATA) {
            return -1;
        }
        // The indicator tells the bytes that were left before this call. A text of 100000 bytes
        // exceeds the room of 65534, so a second call follows and reports the remaining 34466,
        // which fit.
        const bool truncated =
            rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
        SQLLEN length = truncated ? room : indicator;
        if (indicator == SQL_NO_TOTAL && !truncated) {
            // The driver could not tell the length: a text ends at its
            // terminator, bytes fill what the driver wrote.
            length = room;
            if (terminator > 0) {
                for (SQLLEN i = 0; i + terminator <= room; i += terminator) {
                    if (piece[i] == 0 && (terminator == 1 || piece[i + 1] == 0)) {
                        length = i;
                        break;
                    }
                }
            }
        }
        // Half a character at the end is dropped: 7 bytes count as 6.
        if (cType == SQL_C_WCHAR) {
            length -= length % 2;
        }
        // Advances without the terminator, so the next piece overwrites it and the text stays
        // continuous.
        used += length;
        if (!truncated) {
            break;
        }
    }
    return used;
}

// NULL gives no value and an empty text gives an empty string, so callers can tell them apart. The
// encoding follows the connection, as it does for parameters in FillParam.
std::optional<QString> OdbcStatement::ReadText(SQLUSMALLINT index) {
    if (connection_->TextInUtf8()) {
        // The MariaDB driver also miscounts the wide texts it returns.
        const qsizetype bytes = ReadPieces(index, SQL_C_CHAR);
        if (bytes < 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(pieces_.constData(), bytes);
    }
    const qsizetype bytes = ReadPieces(index, SQL_C_WCHAR);
    if (bytes < 0) {
        return std::nullopt;
    }
    return QString(reinterpret_cast<const QChar*>(pieces_.constData()), bytes / 2);
}

namespace {

// A whole number written as plain decimal digits (an optional "-" first,
// blanks around) that fits in 64 bits, read without building a text.
std::optional<qlonglong> PlainInteger(QStringView text) {
    text = text.trimmed();
    const bool negative = text.startsWith(u'-');
    const QStringView digits = negative ? text.mid(1) : text;
    // Eighteen digits always fit in 64 bits, so the loop needs no overflow check. Numbers with 19
    // digits are left to the caller's slower conversion.
    if (digits.isEmpty() || digits.size() > 18) {
        return std::nullopt;
    }
    qlonglong value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return negative ? -value : value;
}

// A NUMERIC or DECIMAL value without decimals, read as text: a whole
// number, else a floating-point number, else the text itself.
QVariant WholeNumberValue(QStringView text) {
    if (const std::optional<qlonglong> v = PlainInteger(text)) {
        return QVariant(*v);
    }
    // "1234567890123456789" has 19 digits and still becomes an integer here, "12.50" becomes the
    // double 12.5, and 25 digits become a double of limited precision.
    const QString trimmed = text.trimmed().toString();
    bool ok = false;
    const qlonglong v = trimmed.toLongLong(&ok);
    if (ok) {
        return QVariant(v);
    }
    const double d = trimmed.toDouble(&ok);
    return ok ? QVariant(d) : QVariant(trimmed);
}

// A time stamp read as the database writes it: a DbTimeStamp when the text
// is one, else the text itself (a zero date, a year beyond 9999, "infinity",
// or text in a column declared a time stamp), for the caller to refuse.
QVariant PlainTimeStampValue(QStringView text) {
    if (const std::optional<DbTimeStamp> stamp = DbTimeStamp::FromString(text)) {
        return QVariant::fromValue(*stamp);
    }
    return QVariant(text.toString());
}

// Hour 24 or second 60 fails, and so does a fraction of a full second or more, which gives 1000 ms
// or above.
bool ValidTimeOf(const SQL_TIMESTAMP_STRUCT& ts) {
    return QTime::isValid(ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction / 1000000u));
}

// A time stamp with a valid date as a date and time of day, as the local
// value would hold it: milliseconds, midnight for a time of day that is no
// time.
DbTimeStamp WallClockStampOf(const SQL_TIMESTAMP_STRUCT& ts) {
    DbTimeStamp stamp;
    stamp.year = ts.year;
    stamp.month = ts.month;
    stamp.day = ts.day;
    if (ValidTimeOf(ts)) {
        stamp.hour = ts.hour;
        stamp.minute = ts.minute;
        stamp.second = ts.second;
        // Cuts to whole milliseconds, so 123456789 becomes 123000000, the precision a QDateTime
        // would keep.
        stamp.nanoseconds = ts.fraction / 1000000u * 1000000u;
    }
    return stamp;
}

QVariant TimestampValue(const SQL_TIMESTAMP_STRUCT& ts, DbFieldType type, bool wallClock) {
    // A date that is not in the calendar, such as one with month 0, reads as NULL.
    if (!QDate::isValid(ts.year, ts.month, ts.day)) {
        return DbNull(type);
    }
    if (wallClock) {
        return QVariant::fromValue(WallClockStampOf(ts));
    }
    const bool validTime = ValidTimeOf(ts);
    const QDate date(ts.year, ts.month, ts.day);
    const QTime time(ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction / 1000000u));
    return QVariant(QDateTime(date, validTime ? time : QTime(0, 0), Qt::LocalTime));
}

}  // namespace

namespace {

// Sets `slot` to `v`: in place when it holds a value of that type already
// (the row before's value in that column, most often), else anew. A typed
// NULL is written in place too: QVariant::data() makes it not null.
template <typename T>
void Assign(QVariant& slot, const T& v) {
    // A slot that shares its value is replaced instead, because data() would first make a copy of
    // the old value only to overwrite it.
    if (slot.typeId() == qMetaTypeId<T>() && slot.isDetached()) {
        *static_cast<T*>(slot.data()) = v;
    } else {
        slot = QVariant::fromValue(v);
    }
}

}  // namespace

bool OdbcStatement::NextBlockRow() {
    // Moves within the block without a driver call. With 512 rows the positions run from 0 to 511,
    // and the next step fetches; before the first fetch blockRows_ is 0, so that step fetches too.
    if (blockPosition_ + 1 < blockRows_) {
        ++blockPosition_;
    } else {
        // SQLFetch writes the new count here through the bound pointer. If it fails, the zero
        // remains and the old block's rows are not served again.
        blockRows_ = 0;
        const SQLRETURN rc = handle_.api().SQLFetch(handle_.get());
        if (rc == SQL_NO_DATA) {
            CloseCursor();
            return false;
        }
        Check(rc, "SQLFetch");
        blockPosition_ = 0;
        if (blockRows_ == 0) {
            CloseCursor();
            return false;
        }
    }
    // A bad row throws only when it is reached, after the good rows before it were delivered; the
    // next call moves past it.
    if (rowStatus_[blockPosition_] == SQL_ROW_ERROR) {
        throw DbConnection::ErrorOf(handle_, QStringLiteral("SQLFetch failed"));
    }
    return true;
}

void OdbcStatement::ReadBlockColumn(size_t column, QVariant& value, bool& positioned) {
    if (BoundValue(column, value)) {
        return;
    }
    // Unbound or cut short: read this row's value with SQLGetData.
    if (!positioned) {
        // SQLGetData reads the row the cursor stands on, which has to be moved inside a block.
        // SQLSetPos counts rows from 1. The flag is shared by all columns of a row, so the move is
        // made at most once for each.
        Check(handle_.api().SQLSetPos(handle_.get(), static_cast<SQLSETPOSIROW>(blockPosition_ + 1),
                                      SQL_POSITION, SQL_LOCK_NO_CHANGE),
              "SQLSetPos");
        positioned = true;
    }
    value = ReadColumn(static_cast<SQLUSMALLINT>(column + 1), columns_[column]);
}

bool OdbcStatement::FetchBlockRow(std::vector<QVariant>& row) {
    if (!NextBlockRow()) {
        return false;
    }
    // In a block of one row, SQLFetch has already put the cursor on it.
    bool positioned = blockSize_ == 1;
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
        ReadBlockColumn(i, row[i], positioned);
    }
    return true;
}

// Gives a reference for each column. Those of kind Field have their value in `row` and leave the
// field pointer for the caller to set, as DbQuery::NextInPlace does; for the others `row` keeps an
// older value and must not be read.
bool OdbcStatement::FetchInPlace(std::vector<QVariant>& row, std::vector<DbValueRef>& refs) {
    refs.resize(columns_.size());
    if (!blockBound_) {
        if (!Fetch(row)) {
            return false;
        }
        // Row by row there are no buffers to point into, so all values are in `row`.
        for (DbValueRef& ref : refs) {
            ref.kind = DbValueRef::Kind::Field;
        }
        return true;
    }
    if (!cursorOpen_ || !handle_ || !NextBlockRow()) {
        return false;
    }
    bool positioned = blockSize_ == 1;
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!BoundRef(i, refs[i])) {
            refs[i].kind = DbValueRef::Kind::Field;
            ReadBlockColumn(i, row[i], positioned);
        }
    }
    return true;
}

// Describes the value of the current block row without copying its text. False means that it must
// be converted or read again, and `ref` is then not usable.
bool OdbcStatement::BoundRef(size_t column, DbValueRef& ref) const {
    const BoundColumn& b = bound_[column];
    if (b.cType == 0) {
        return false;
    }
    const DbColumn& c = columns_[column];
    const SQLLEN indicator = b.indicators[blockPosition_];
    const char* element = b.Element(blockPosition_);
    // Tested before the element is looked at, because the driver need not write one for NULL.
    if (indicator == SQL_NULL_DATA) {
        ref.kind = DbValueRef::Kind::Null;
        return true;
    }
    switch (b.cType) {
        case SQL_C_WCHAR: {
            // A text longer than its buffer is read whole; time stamps read
            // as text are converted (BoundValue).
            if (c.type == DbFieldType::DateTime || indicator == SQL_NO_TOTAL || indicator < 0 ||
                indicator > b.elementBytes - 2) {
                return false;
            }
            // The indicator is the full length in bytes. In a VARCHAR(10) buffer of 22 bytes, a
            // text of 12 characters reports 24, more than the 20 available, and was turned away
            // above.
            const QStringView text(reinterpret_cast<const char16_t*>(element), indicator / 2);
            if (c.type == DbFieldType::Integer) {
                // A whole NUMERIC in plain digits; any other is converted
                // as BoundValue converts it.
                const std::optional<qlonglong> number = PlainInteger(text);
                if (!number) {
                    return false;
                }
                ref.kind = DbValueRef::Kind::Integer;
                ref.integer = *number;
                return true;
            }
            ref.kind = DbValueRef::Kind::Text;
            ref.text = text;
            return true;
        }
        case SQL_C_SBIGINT: {
            SQLBIGINT v = 0;
            // Copied out because the buffer is a plain char array; the same holds for the doubles
            // and time stamps below.
            std::memcpy(&v, element, sizeof v);
            ref.kind = DbValueRef::Kind::Integer;
            ref.integer = v;
            return true;
        }
        case SQL_C_DOUBLE:
            ref.kind = DbValueRef::Kind::Float;
            std::memcpy(&ref.number, element, sizeof ref.number);
            return true;
        case SQL_C_TYPE_TIMESTAMP: {
            if (!wallClockTimeStamps_) {
                return false;  // a local QDateTime
            }
            SQL_TIMESTAMP_STRUCT ts{};
            std::memcpy(&ts, element, sizeof ts);
            if (!QDate::isValid(ts.year, ts.month, ts.day)) {
                ref.kind = DbValueRef::Kind::Null;  // as BoundValue reads it
                return true;
            }
            ref.kind = DbValueRef::Kind::TimeStamp;
            ref.stamp = WallClockStampOf(ts);
            return true;
        }
        default:
            return false;
    }
}

// Makes a QVariant from a bound value, first through BoundRef and then by the conversions that
// BoundRef leaves out. False sends ReadBlockColumn to SQLGetData.
bool OdbcStatement::BoundValue(size_t column, QVariant& value) const {
    const DbColumn& c = columns_[column];
    DbValueRef ref;
    if (BoundRef(column, ref)) {
        switch (ref.kind) {
            case DbValueRef::Kind::Null:
                value = DbNull(c.type == DbFieldType::Unknown ? DbFieldType::String : c.type);
                return true;
            case DbValueRef::Kind::Text: {
                const BoundColumn& b = bound_[column];
                // Rows that repeat the text of the row before share one string instead of
                // allocating a new one. The isNull test matters for a first value that is empty:
                // it compares equal to a null string but should be stored as an empty one.
                if (b.lastText.isNull() || QStringView(b.lastText) != ref.text) {
                    b.lastText = ref.text.toString();
                }
                Assign(value, b.lastText);
                return true;
            }
            case DbValueRef::Kind::Integer:
                Assign(value, static_cast<qlonglong>(ref.integer));
                return true;
            case DbValueRef::Kind::Float:
                Assign(value, ref.number);
                return true;
            case DbValueRef::Kind::TimeStamp:
                Assign(value, ref.stamp);
                return true;
            case DbValueRef::Kind::Field:
                return false;
        }
    }
    // Bound values that are not seen in place but converted: whole numbers
    // and time stamps read as text, time stamps read as local times.
    const BoundColumn& b = bound_[column];
    if (b.cType == 0) {
        return false;  // unbound
    }
    const SQLLEN indicator = b.indicators[blockPosition_];
    const char* element = b.Element(blockPosition_);
    // Length is tested again, since BoundRef also returns false for a text that was cut, and half
    // a number must not be converted.
    if (b.cType == SQL_C_WCHAR && indicator >= 0 && indicator <= b.elementBytes - 2) {
        const QStringView text(reinterpret_cast<const char16_t*>(element), indicator / 2);
        if (c.type == DbFieldType::Integer) {
            value = WholeNumberValue(text);
            return true;
        }
        if (c.type == DbFieldType::DateTime) {
            value = PlainTimeStampValue(text);
            return true;
        }
    }
    // NULL was already answered by BoundRef, so the structure is filled here.
    if (b.cType == SQL_C_TYPE_TIMESTAMP) {
        SQL_TIMESTAMP_STRUCT ts{};
        std::memcpy(&ts, element, sizeof ts);
        value = TimestampValue(ts, c.type, wallClockTimeStamps_);
        return true;
    }
    return false;  // longer than its buffer
}

// Reads one column of the current row with SQLGetData; `index` counts from 1. The results match
// those of BoundValue, so a caller cannot tell from a value which way it was read.
QVariant OdbcStatement::ReadColumn(SQLUSMALLINT index, const DbColumn& column) {
    const TOdbcApi& api = handle_.api();
    switch (column.type) {
        case DbFieldType::Integer: {
            if (column.sqlType == SQL_NUMERIC || column.sqlType == SQL_DECIMAL) {
                const qsizetype bytes = ReadPieces(index, SQL_C_WCHAR);
                if (bytes < 0) {
                    return DbNull(column.type);
                }
                return WholeNumberValue(
                    QStringView(reinterpret_cast<const char16_t*>(pieces_.constData()), bytes / 2));
            }
            // The other whole-number types fit in 64 bits and are read in one call, without the
            // piece buffer.
            SQLBIGINT v = 0;
            SQLLEN indicator = 0;
            Check(api.SQLGetData(handle_.get(), index, SQL_C_SBIGINT, &v, sizeof v, &indicator),
                  "SQLGetData");
            if (indicator == SQL_NULL_DATA) {
                return DbNull(column.type);
            }
            return QVariant(static_cast<qlonglong>(v));
        }
        case DbFieldType::Float: {
            double v = 0;
            SQLLEN indicator = 0;
            Check(api.SQLGetData(handle_.get(), index, SQL_C_DOUBLE, &v, sizeof v, &indicator),
                  "SQLGetData");
            if (indicator == SQL_NULL_DATA) {
                return DbNull(column.type);
            }
            return QVariant(v);
        }
        case DbFieldType::DateTime: {
            if (plainTimeStamps_) {
                std::optional<QString> text = ReadText(index);
                return text ? PlainTimeStampValue(*text) : DbNull(column.type);
            }
            SQL_TIMESTAMP_STRUCT ts{};
            SQLLEN indicator = 0;
            Check(api.SQLGetData(handle_.get(), index, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts,
                                 &indicator),
                  "SQLGetData");
            if (indicator == SQL_NULL_DATA) {
                return DbNull(column.type);
            }
            return TimestampValue(ts, column.type, wallClockTimeStamps_);
        }
        case DbFieldType::Blob: {
            const qsizetype bytes = ReadPieces(index, SQL_C_BINARY);
            // The bytes are copied, as pieces_ is reused for the next column. Zero bytes give an
            // empty array, not NULL.
            return bytes < 0 ? DbNull(column.type)
                             : QVariant(QByteArray(pieces_.constData(), bytes));
        }
        case DbFieldType::String:
        case DbFieldType::Unknown:
        default: {
            std::optional<QString> text = ReadText(index);
            return text ? QVariant(std::move(*text)) : DbNull(DbFieldType::String);
        }
    }
}

// Returns the key columns in key order, or an empty list when none of the three spellings finds a
// key. It uses this statement's own handle, so an open result is closed and the SQL text must be
// set again before Execute.
QStringList OdbcStatement::PrimaryKeys(const QString& table) {
    EnsureHandle();
    CloseCursor();
    prepared_ = false;
    sql_.clear();
    const TOdbcApi& api = handle_.api();
    // Catalogue names are matched as stored: try the name as written, then
    // folded the way the database may have folded it.
    for (const QString& name : {table, table.toLower(), table.toUpper()}) {
        Check(api.SQLPrimaryKeysW(handle_.get(), nullptr, 0, nullptr, 0, Wide(name),
                                  static_cast<SQLSMALLINT>(name.size())),
              "SQLPrimaryKeys");
        Describe();
        std::vector<std::pair<qlonglong, QString>> keys;
        std::vector<QVariant> row;
        while (Fetch(row)) {
            // In the result of SQLPrimaryKeys the fourth column is the column name and the fifth
            // its place in the key, counted from 1.
            if (row.size() >= 5) {
                keys.emplace_back(row[4].toLongLong(), row[3].toString());
            }
        }
        CloseCursor();
        if (!keys.empty()) {
            // Sorts by place in the key: (2, LINE) and (1, ORDER_ID) give ORDER_ID, LINE.
            std::sort(keys.begin(), keys.end());
            QStringList names;
            for (const auto& key : keys) {
                names.append(key.second);
            }
            return names;
        }
    }
    return {};
}

}  // namespace tly
