// One connection of the data-access layer: opened from one of the suite's
// OLE DB connection strings (translated, see OleDbConnectionString.h) or from
// an ODBC connection string, with explicit transactions.
//
// Each statement gets the options' time-out; a connection to PostgreSQL gets
// TCP keep-alives, so that a server host that is gone is noticed.
//
// A connection may be used from several threads, one at a time: the caller
// holds its own lock (the data module's) around every use of the connection
// and of its queries and datasets. Errors are thrown as DbError.
#pragma once

#include "DataAccessOptions.h"
#include "DbError.h"
#include "odbc/OdbcHandle.h"

#include <QString>
#include <QVariant>

#include <mutex>
#include <utility>
#include <vector>

namespace tly {

class OdbcStatement;

// Named parameter values: {"NAME", value}; names match ignoring letter case.
using DbParams = std::vector<std::pair<QString, QVariant>>;

class DbConnection {
  public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Opens from the suite's connection string (closing first when open).
    void Open(const QString& connectionString, const DataAccessOptions& options = {});
    // Opens from an ODBC connection string as it stands.
    void OpenOdbc(const QString& odbcConnectionString, const DataAccessOptions& options = {});
    // Closes the connection (rolling back an open transaction); queries and
    // datasets of the connection lose their open results.
    void Close();
    bool Connected() const { return static_cast<bool>(connection_); }

    // Runs a statement text as it stands: no parameters, ":" has no meaning
    // (scripts, probes).
    void ExecuteDirect(const QString& sql);
    // Runs a statement with named ":PARAM" parameters; returns the number of
    // rows it changed (-1 when the driver cannot tell).
    qint64 Execute(const QString& sql, const DbParams& params = {});

    void BeginTrans();
    // Refuses (rolling back, throwing) when a statement of the transaction
    // failed: the server may already have dropped the transaction's work.
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const { return inTransaction_; }

    // The database product as the driver names it ("PostgreSQL", "SQLite").
    QString DbmsName() const { return dbmsName_; }
    // The statement time-out of the options it was opened with (0: none).
    int QueryTimeoutSeconds() const { return queryTimeoutSeconds_; }
    // Texts are bound and read as UTF-8 bytes instead of UTF-16 (MariaDB
    // and MySQL sessions that speak UTF-8).
    bool TextInUtf8() const { return textInUtf8_; }
    // DbTimeStamp values are bound as their text (SQLite, which keeps time
    // stamps as text and whose driver cuts a bound one to milliseconds).
    bool TimeStampsAsText() const { return timeStampsAsText_; }

    // The driver's completed connection string, as it connected; it holds
    // the password: never shown or logged. Empty when the driver gave none.
    const QString& CompletedConnectionText() const { return completedText_; }

    // For the layer's statements.
    const OdbcHandle& Handle() const { return connection_; }
    void Register(OdbcStatement* statement);
    void Unregister(OdbcStatement* statement);
    // A call of a statement failed: noted against an open transaction.
    void NoteStatementFailure() { transactionFailed_ = transactionFailed_ || inTransaction_; }

    // The diagnostics of a handle as an error (password values removed).
    static DbError ErrorOf(const OdbcHandle& handle, const QString& fallback);

  private:
    // The file a file database's connection string names when it is not
    // there; empty for a server database or a file that exists.
    static QString MissingDatabaseFile(const QString& odbcText);
    // The error of a failed connection attempt; `missingFile` as found
    // before the attempt.
    static DbError ConnectError(const OdbcHandle& connection, const QString& missingFile);
    void SetAutoCommit(bool on);
    void DetachStatements(bool connectionGone);

    OdbcHandle environment_;
    OdbcHandle connection_;
    bool inTransaction_ = false;
    bool transactionFailed_ = false;  // a statement failed in the open transaction
    QString dbmsName_;
    QString completedText_;
    int queryTimeoutSeconds_ = 0;
    bool textInUtf8_ = false;
    bool timeStampsAsText_ = false;
    std::mutex statementsMutex_;  // guards statements_
    std::vector<OdbcStatement*> statements_;
};

}  // namespace tly
