// How the data-access layer reaches the databases that the suite's OLE DB
// connection strings name.
#pragma once

#include <QString>

namespace tly {

// The statement time-out of the repository connections when the settings
// name none.
inline constexpr int kDefaultQueryTimeoutSeconds = 30;

struct DataAccessOptions {
    // ODBC driver (as registered with the driver manager) that stands in for
    // the SQL Server OLE DB provider.
    QString sqlServerDriver = QStringLiteral("FreeTDS");
    // ODBC driver of the embedded file repository (an SQLite database).
    QString fileRepositoryDriver = QStringLiteral("SQLite3");
    // ODBC driver for Oracle repositories; empty when none is installed, and
    // Oracle connection strings are then refused.
    QString oracleDriver;
    // Seconds a connection attempt, and a wait for a locked file repository,
    // may take.
    int timeoutSeconds = 60;
    // Seconds a statement may run before the driver cancels it with an
    // error; 0: no limit. Repository connections read it from the settings
    // (ReadDataAccessOptions), with kDefaultQueryTimeoutSeconds by default.
    int queryTimeoutSeconds = 0;
    // PostgreSQL: each execution of a prepared statement is planned for its
    // own parameter values (the console, whose statements read ranges of
    // dates): the driver sends each statement with its values written in;
    // otherwise the server may reuse one plan for any values, which suits
    // the monitors' short statements.
    bool planEachExecution = false;
    // The driver hands over the rows of a result as it reads them instead of
    // reading the whole result first (the SQLite driver's stepping mode), so
    // that a large table is read in little memory. For connections that
    // only read tables one after another, such as a backup's. (The MariaDB
    // driver of Debian 12 has no such mode that works: a backup reads its
    // tables in blocks by their keys.)
    bool streamResults = false;
};

}  // namespace tly
