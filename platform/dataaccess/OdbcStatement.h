// A statement handle of a DbConnection, with what the layer's query and
// dataset classes share: preparing, binding QVariant values to "?" markers,
// executing, describing and reading result columns. Every ODBC failure is
// thrown as DbError.
//
// The connection frees the handle when it closes (Detach); the next use
// allocates a new one and prepares the statement again.
#pragma once

#include "DbField.h"
#include "DbValueRef.h"
#include "odbc/OdbcHandle.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace tly {

class DbConnection;

struct DbColumn {
    QString name;
    DbFieldType type = DbFieldType::Unknown;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT decimals = 0;
};

class OdbcStatement {
  public:
    explicit OdbcStatement(DbConnection* connection);
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    // Prepares `sql` (with "?" markers) at the next execution.
    void SetSql(const QString& sql);

    // Binds the values (one per marker, in order) and executes the prepared
    // statement. Returns true when a result set is open.
    bool Execute(const std::vector<QVariant>& values);
    // Executes a statement text directly, without markers, and reads past
    // every further result so that errors of a batch's later statements are
    // reported. Returns true when the first result set is open.
    bool ExecuteDirect(const QString& sql, bool drainResults);

    const std::vector<DbColumn>& Columns() const { return columns_; }
    // Fetches the next row into `row` (one value per column); false at the end.
    bool Fetch(std::vector<QVariant>& row);
    // Fetches the next row with its values seen in place where they can be
    // (DbValueRef.h): `refs` gets one per column; a column whose value is
    // not seen in place gets Kind::Field and its value in `row`.
    bool FetchInPlace(std::vector<QVariant>& row, std::vector<DbValueRef>& refs);
    qint64 RowsAffected() const { return rowsAffected_; }
    void CloseCursor();

    // Time stamps are read as DbTimeStamp values from the text the database
    // writes for them, instead of local QDateTime values (off by default); a
    // text that is no DbTimeStamp is returned as it stands.
    void SetPlainTimeStamps(bool on) { plainTimeStamps_ = on; }
    // Time stamps read as the driver's time-stamp values come as DbTimeStamp
    // values of the same date and time of day, instead of local QDateTime
    // values (off by default): building a local QDateTime converts through
    // the local zone, which the C library and Qt do under process-wide
    // locks, so that threads reading many rows wait for each other. An
    // invalid date still reads as NULL.
    void SetWallClockTimeStamps(bool on) { wallClockTimeStamps_ = on; }

    // Primary-key columns of a table (empty when the driver knows none).
    QStringList PrimaryKeys(const QString& table);

    // The connection has closed or gone: the handle is freed.
    void Detach(bool connectionGone);

  private:
    struct ParamBuffer {
        SQLSMALLINT cType = 0;
        SQLSMALLINT sqlType = 0;
        SQLULEN columnSize = 0;
        SQLSMALLINT decimals = 0;
        QByteArray data;
        SQLLEN indicator = 0;
    };

    // A column read in row arrays: one element per row of the block.
    struct BoundColumn {
        SQLSMALLINT cType = 0;
        SQLLEN elementBytes = 0;
        // Not cleared first: the driver writes the rows it fetches, and
        // a block is larger than most results (a page each, untouched).
        std::unique_ptr<char[]> data;
        std::vector<SQLLEN> indicators;
        // The last text read from the column: a value that repeats it (a
        // status, a computer's name) shares it instead of a copy of its own.
        mutable QString lastText;

        const char* Element(SQLULEN row) const {
            return data.get() + static_cast<size_t>(elementBytes) * row;
        }
    };

    void EnsureHandle();
    void Describe();
    // Binds the short columns of the open result set to row arrays when the
    // driver can read the others row by row within a block.
    void BindBlock();
    void UnbindBlock();
    bool FetchBlockRow(std::vector<QVariant>& row);
    // Moves to the block's next row, fetching the next block when needed;
    // false at the end of the result.
    bool NextBlockRow();
    // Reads a column of the current block row into `value`, in place when
    // it can be and else with SQLGetData (positioning the cursor on the row
    // first unless `positioned`).
    void ReadBlockColumn(size_t column, QVariant& value, bool& positioned);
    // Sets `ref` to the current block row's bound value of a column, seen in
    // place; false (and `ref` untouched) when the column is unbound, its
    // value is longer than its buffer or it is read as a converted value.
    bool BoundRef(size_t column, DbValueRef& ref) const;
    // Sets `value` to the current block row's bound value of a column; false
    // (and `value` untouched) when the column is unbound or its value is
    // longer than its buffer. A value of the type `value` holds already is
    // written in its place, without a new QVariant.
    bool BoundValue(size_t column, QVariant& value) const;
    bool DriverReadsWithinBlocks();
    QVariant ReadColumn(SQLUSMALLINT index, const DbColumn& column);
    // Reads a column's value in pieces into pieces_; returns its length in
    // bytes, or -1 for NULL.
    qsizetype ReadPieces(SQLUSMALLINT index, SQLSMALLINT cType);
    std::optional<QString> ReadText(SQLUSMALLINT index);
    void Check(SQLRETURN rc, const char* call);
    // Texts go as UTF-8 bytes when `utf8Text`, else as UTF-16; DbTimeStamp
    // values as their text when `timeStampText`.
    static void FillParam(ParamBuffer& buffer, const QVariant& value, bool utf8Text,
                          bool timeStampText);

    DbConnection* connection_;
    OdbcHandle handle_;
    QString sql_;
    bool prepared_ = false;
    bool cursorOpen_ = false;
    std::vector<DbColumn> columns_;
    std::vector<ParamBuffer> params_;
    // The buffer that column values are read into, kept for every row.
    QByteArray pieces_;
    // Block reading: bound columns (cType 0 = read with SQLGetData), the
    // rows of the current block and the position in it.
    std::vector<BoundColumn> bound_;
    bool blockBound_ = false;
    SQLULEN blockRows_ = 0;
    SQLULEN blockPosition_ = 0;
    SQLULEN blockSize_ = 1;
    std::vector<SQLUSMALLINT> rowStatus_;
    // Whether the driver reads unbound columns of any row of a block (asked once).
    std::optional<bool> driverReadsWithinBlocks_;
    qint64 rowsAffected_ = -1;
    bool plainTimeStamps_ = false;
    bool wallClockTimeStamps_ = false;
};

// Field kind of an ODBC SQL type.
DbFieldType FieldTypeOfSqlType(SQLSMALLINT sqlType, SQLSMALLINT decimals);

}  // namespace tly
