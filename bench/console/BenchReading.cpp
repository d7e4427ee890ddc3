/*
 * Turns named parameters into SQL literals and reads such a statement through bare ODBC calls. The
 * reader's constructor allocates the statement handle and sets up fetching in blocks. ReadAll then
 * executes, describes the columns on the first run, binds their buffers and fetches until no data
 * is left. The driver writes straight into the column buffers and the fetched-row count, so these
 * must stay where they are during a fetch.
 */
#include "BenchReading.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tly::bench {

namespace {
// Serves both as the row array size told to the driver and as the number of values each column
// buffer holds. The two must agree, or a fetch would write past the buffers.
constexpr SQLULEN kRows = 512;
}

QString WithLiterals(QString sql, const DbParams& params) {
    for (const auto& [name, value] : params) {
        QString literal;
        if (value.typeId() == QMetaType::QDateTime) {
            literal = QStringLiteral("timestamp '") +
                      value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                      QLatin1Char('\'');
        } else if (value.typeId() == QMetaType::QString) {
            // A quote inside the text is doubled, so O'Neil becomes 'O''Neil'.
            literal = QLatin1Char('\'') +
                      value.toString().replace(QLatin1Char('\''), QStringLiteral("''")) +
                      QLatin1Char('\'');
        } else {
            literal = value.toString();
        }
        // The word boundary keeps a name from matching the start of a longer one: STATUS leaves
        // :STATUS1 alone.
        sql.replace(QRegularExpression(QLatin1Char(':') + name + QStringLiteral("\\b")), literal);
    }
    return sql;
}

// The statement belongs to the connection and api_ refers to its driver functions, so the
// connection must outlive the reader.
TDriverOnlyReader::TDriverOnlyReader(DbConnection& connection, const QString& sqlWithLiterals)
    : api_(connection.Handle().api()) {
    const OdbcHandle& dbc = connection.Handle();
    if (!SQL_SUCCEEDED(
            OdbcHandle::Allocate(dbc.library(), SQL_HANDLE_STMT, dbc.get(), statement_))) {
        throw std::runtime_error("cannot allocate a statement");
    }
    api_.SQLSetStmtAttrW(statement_.get(), SQL_ATTR_ROW_ARRAY_SIZE,
                         reinterpret_cast<SQLPOINTER>(kRows), SQL_IS_UINTEGER);
    api_.SQLSetStmtAttrW(statement_.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);
    const std::u16string sql = sqlWithLiterals.toStdU16String();
    text_.assign(sql.begin(), sql.end());
    // ReadAll passes SQL_NTS as the length, so the driver finds the end of the text by this zero.
    text_.push_back(0);
}

TDriverOnlyReader::~TDriverOnlyReader() {
    statement_.Free();
}

void TDriverOnlyReader::Describe() {
    SQLSMALLINT count = 0;
    api_.SQLNumResultCols(statement_.get(), &count);
    columns_.resize(static_cast<size_t>(count));
    for (SQLUSMALLINT i = 0; i < static_cast<SQLUSMALLINT>(count); ++i) {
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        // A name buffer is given: the PostgreSQL driver fails the call
        // without one, and the column would be read as an empty text.
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0;
        if (!SQL_SUCCEEDED(api_.SQLDescribeColW(statement_.get(), i + 1, name, 256, &nameLength,
                                                &type, &size, nullptr, nullptr))) {
            throw std::runtime_error("cannot describe a column");
        }
        Column& column = columns_[i];
        if (type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_BIGINT) {
            column.cType = SQL_C_SBIGINT;
            column.width = sizeof(SQLBIGINT);
        } else if (type == SQL_TYPE_TIMESTAMP) {
            column.cType = SQL_C_TYPE_TIMESTAMP;
            column.width = sizeof(SQL_TIMESTAMP_STRUCT);
        } else {
            // Two bytes a character plus the terminator: a size of 20 gives 42 bytes. Sizes above
            // 4,000 are cut to that, which keeps a column's block near 4 MB; ReadAll rejects a
            // longer value.
            column.width = static_cast<SQLLEN>((std::min<SQLULEN>(size, 4000) + 1) * 2);
        }
        column.values.resize(static_cast<size_t>(column.width) * kRows);
        column.lengths.resize(kRows);
    }
}

long long TDriverOnlyReader::ReadAll() {
    if (!SQL_SUCCEEDED(api_.SQLExecDirectW(statement_.get(), text_.data(), SQL_NTS))) {
        throw std::runtime_error("the statement failed");
    }
    // The columns are known once the statement has run. Later calls keep the description and the
    // buffers, and only bind again.
    if (columns_.empty()) {
        Describe();
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
        api_.SQLBindCol(statement_.get(), static_cast<SQLUSMALLINT>(i + 1), columns_[i].cType,
                        columns_[i].values.data(), columns_[i].width, columns_[i].lengths.data());
    }
    long long rows = 0;
    SQLRETURN rc;
    // The last block may be short: 1,000 rows come as 512 and 488, and the next fetch reports no
    // data.
    while ((rc = api_.SQLFetch(statement_.get())) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) {
            api_.SQLFreeStmt(statement_.get(), SQL_CLOSE);
            throw std::runtime_error("a fetch failed");
        }
        // Every value must have come whole: a value cut short would be
        // less than the reader is there to read.
        for (const Column& column : columns_) {
            for (SQLULEN r = 0; r < fetched_; ++r) {
                const SQLLEN length = column.lengths[r];
                // The driver reports the full length even when it cut the text. In a 42-byte slot
                // 40 bytes fit beside the terminator, so 42 means a cut. A null has length -1 and
                // passes.
                if (length == SQL_NO_TOTAL ||
                    (column.cType == SQL_C_WCHAR && length > column.width - 2)) {
                    api_.SQLFreeStmt(statement_.get(), SQL_CLOSE);
                    throw std::runtime_error("a value did not fit its buffer");
                }
            }
        }
        rows += static_cast<long long>(fetched_);
    }
    // Closing the cursor lets the same statement be executed again by the next call.
    api_.SQLFreeStmt(statement_.get(), SQL_CLOSE);
    api_.SQLFreeStmt(statement_.get(), SQL_UNBIND);
    return rows;
}

}  // namespace tly::bench
