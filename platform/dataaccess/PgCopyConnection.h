// A libpq connection beside an open ODBC connection to PostgreSQL, for bulk
// copies with COPY ... TO STDOUT and COPY ... FROM STDIN, which ODBC cannot
// reach.
//
// It is opened with the settings the ODBC driver itself connected with (its
// completed connection string): server, port, database, user, password and
// the SSL settings, so that no security setting is weakened; a connection
// string with anything that cannot be carried over gives no connection.
// Before it is used, both connections must be seen to reach the same
// database of the same server. Its session reads and writes time stamps in
// ISO form in the ODBC session's time zone and texts in UTF-8.
//
// Errors are thrown as DbError; the password is never part of one.
#pragma once

#include "DbError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct pg_conn;

namespace tly {

class DbConnection;

class PgCopyConnection {
  public:
    ~PgCopyConnection();
    PgCopyConnection(const PgCopyConnection&) = delete;
    PgCopyConnection& operator=(const PgCopyConnection&) = delete;

    // A connection to the database `odbc` is connected to; none when that is
    // no PostgreSQL connection, its settings cannot be carried over, the
    // connection fails or reaches another database.
    static std::unique_ptr<PgCopyConnection> OpenBeside(DbConnection& odbc);
    // The libpq connection settings ("keyword=value ..." as PQconnectdb
    // reads them) for an ODBC driver's completed connection string; none
    // when it holds a setting that libpq would not be given the same way.
    static std::optional<QByteArray> ConnectionInfoOf(const QString& odbcText);

    // Runs statements without results (or ignoring them).
    void Execute(const QString& sql);
    // Commits the open transaction; throws when the server rolled it back
    // instead (a statement of it had failed).
    void Commit();
    // Runs a query with text parameters ($1, $2, ...); its rows as texts,
    // none for NULL.
    using Row = std::vector<std::optional<QString>>;
    std::vector<Row> Query(const QString& sql, const std::vector<QString>& params = {});
    // The column names and type identifiers of a query's result.
    struct Column {
        QString name;
        unsigned type = 0;
    };
    std::vector<Column> ColumnsOf(const QString& query);

    // COPY ... TO STDOUT in text format: the rows, one line at a time
    // (without its newline), by ReadCopyRow until it returns false.
    void BeginCopyOut(const QString& copy);
    // The next line; false after the last, once the copy ended well.
    bool ReadCopyRow(QByteArray& line);

    // COPY ... FROM STDIN in text format: whole lines, newlines included.
    void BeginCopyIn(const QString& copy);
    void WriteCopyData(const QByteArray& lines);
    // Ends the copy; throws the server's refusal.
    void EndCopyIn();
    // Ends a copy in progress as failed (the server discards its rows and
    // fails the transaction); does nothing without one.
    void AbortCopyIn(const QString& reason) noexcept;

    // COPY's text format: a value appended with its special characters
    // escaped; a bytea value as its hex text.
    static void AppendCopyText(QByteArray& out, const char* data, qsizetype size);
    static void AppendCopyBytea(QByteArray& out, const char* data, qsizetype size);
    // A field of a COPY line (between tabs) read back: the unescaped text,
    // none for \N; a bytea field's bytes from its unescaped hex text.
    static std::optional<QByteArray> CopyField(const char* begin, const char* end);
    static std::optional<QByteArray> ByteaOf(const QByteArray& text);
    // A bytea field of a COPY line (not \N) read back: its bytes; none when
    // it holds no bytea text.
    static std::optional<QByteArray> ByteaField(const char* begin, const char* end);

    // Type identifiers of the columns that need telling apart.
    static constexpr unsigned kBool = 16;
    static constexpr unsigned kBytea = 17;
    static constexpr unsigned kDate = 1082;
    static constexpr unsigned kTimeStamp = 1114;
    static constexpr unsigned kTimeStampTz = 1184;

  private:
    explicit PgCopyConnection(pg_conn* connection) : connection_(connection) {}
    DbError ErrorOf(const QString& what) const;
    // Reads a copy's results to the end; throws the first that failed.
    void EndCopy();

    pg_conn* connection_;
    bool copyingIn_ = false;
};

}  // namespace tly
