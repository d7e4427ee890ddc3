// A private MariaDB server for tests: a fresh data folder in a temporary
// folder, listening on a free loopback port, run as an unprivileged user
// (nobody when the test runs as root), stopped and removed when the object
// goes away. Table names are compared without letter case
// (lower_case_table_names=1), as repositories need. Shared() is the test
// run's shared server when the run has one (SharedDbServers.h).
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tly::test {

struct MariaDbDatabase {
    QString name;
    QString user;
    QString password;
    int port = 0;
    // DRIVER={<the MariaDB driver library>};SERVER=127.0.0.1;PORT=..;DATABASE=..;UID=..
    // The password is not part of it; PasswordPart() gives ";PWD=..".
    QString connectionStringWithoutPassword;
    QString PasswordPart() const { return QStringLiteral(";PWD=") + password; }
    QString ConnectionString() const { return connectionStringWithoutPassword + PasswordPart(); }
};

class MariaDbServer {
  public:
    // The server, its installer and client and the ODBC driver are installed.
    static bool Available();

    // Starts a server; throws std::runtime_error with the server's log when it
    // does not come up.
    static std::unique_ptr<MariaDbServer> Start();
    // The process's server: the run's shared one when there is one,
    // otherwise a private one started on first use and kept until exit.
    static MariaDbServer& Shared();

    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    int Port() const { return port_; }
    QString Socket() const { return socket_; }

    // A new empty database and a user with a random password that may do
    // anything in it and nothing elsewhere. On the shared server the names
    // hold the process id, and both are dropped when the process exits.
    MariaDbDatabase CreateDatabase();

    // Runs SQL as the server's administrator; throws std::runtime_error on an
    // error. Returns the client's tab-separated output.
    QString AdminSql(const QString& sql) const;

  private:
    MariaDbServer() = default;
    bool TryStart(QString& log);
    void Stop();
    static void DropDatabasesAtExit();

    QTemporaryDir dir_;
    QString dataDir_;
    QString socket_;
    int port_ = 0;
    int databases_ = 0;
    bool sharedWithRun_ = false;
    std::unique_ptr<QProcess> server_;
};

}  // namespace tly::test
