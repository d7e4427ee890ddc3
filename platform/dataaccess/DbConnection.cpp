#include "DbConnection.h"

#include "DbQuery.h"
#include "OdbcStatement.h"
#include "OleDbConnectionString.h"
#include "odbc/ConnectionStringText.h"
#include "odbc/OdbcDriverConnect.h"

#include <QFileInfo>

#include <algorithm>

namespace tly {

namespace {

// Keep-alive of the PostgreSQL driver: the first probe after this many idle
// seconds, then one at this interval.
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 10;

QString FromWide(const SQLWCHAR* text, qsizetype capacity) {
    qsizetype n = 0;
    while (n < capacity && text[n] != 0) {
        ++n;
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), n);
}

// The driver that a data source name stands for, as the driver manager
// lists it; empty when the manager does not know the name.
QString DataSourceDriver(const TOdbcApi& api, const OdbcHandle& environment, const QString& dsn) {
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (true) {
        SQLWCHAR name[SQL_MAX_DSN_LENGTH + 1] = {0};
        SQLWCHAR driver[512] = {0};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT driverLength = 0;
        const SQLRETURN rc = api.SQLDataSourcesW(
            environment.get(), direction, name, SQL_MAX_DSN_LENGTH + 1, &nameLength, driver,
            static_cast<SQLSMALLINT>(std::size(driver)), &driverLength);
        if (!SQL_SUCCEEDED(rc)) {
            return {};
        }
        if (FromWide(name, SQL_MAX_DSN_LENGTH + 1).compare(dsn, Qt::CaseInsensitive) == 0) {
            return FromWide(driver, std::size(driver));
        }
        direction = SQL_FETCH_NEXT;
    }
}

// The MariaDB and MySQL drivers, by their names or libraries.
bool IsMySqlDriver(const QString& driver) {
    for (const char* name : {"maodbc", "mariadb", "myodbc", "mysql"}) {
        if (driver.contains(QLatin1String(name), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// The connection string with the PostgreSQL driver's own options added when
// it names that driver (directly or through its data source) and does not set
// them itself: keep-alive probes, and no savepoint around each statement of a
// transaction (two more round trips per statement). A failed statement then
// fails its whole transaction, which every caller rolls back anyway, and
// CommitTrans refuses a transaction in which a statement failed. With
// `streamResults`, the SQLite driver is told to step through results instead
// of reading them whole (see DataAccessOptions). With `planEachExecution`
// the PostgreSQL driver writes the values into each statement it sends: one
// round trip a statement, where preparing it on the server takes three
// (prepare, execute, and dropping it again), and the server plans it for its
// values.
QString WithDriverOptions(const TOdbcApi& api, const OdbcHandle& environment, const QString& text,
                          bool streamResults, bool planEachExecution) {
    const std::vector<ConnectionStringItem> items = ParseConnectionString(text);
    QString driver = ConnectionStringValue(items, QStringLiteral("DRIVER"));
    const QString dsn = ConnectionStringValue(items, QStringLiteral("DSN"));
    if (driver.isEmpty() && !dsn.isEmpty()) {
        driver = DataSourceDriver(api, environment, dsn);
    }
    const bool postgres = driver.contains(QLatin1String("postgres"), Qt::CaseInsensitive) ||
                          driver.contains(QLatin1String("psqlodbc"), Qt::CaseInsensitive);
    const bool mysql = IsMySqlDriver(driver);
    const bool sqlite = driver.contains(QLatin1String("sqlite"), Qt::CaseInsensitive);
    if (!postgres && !mysql && !(sqlite && streamResults)) {
        return text;
    }
    QString result = text;
    const auto add = [&result](const QString& item) {
        if (!result.trimmed().isEmpty() && !result.trimmed().endsWith(QLatin1Char(';'))) {
            result += QLatin1Char(';');
        }
        result += item;
    };
    if (sqlite) {
        // Without it the driver reads a whole result into memory at once.
        if (!HasConnectionStringKey(items, QStringLiteral("StepAPI"))) {
            add(QStringLiteral("StepAPI=1"));
        }
        return result;
    }
    if (mysql) {
        // Texts are bound in UTF-8 (see TextInUtf8): the session speaks it
        // unless the connection string chose otherwise.
        if (!HasConnectionStringKey(items, QStringLiteral("CHARSET"))) {
            add(QStringLiteral("CHARSET=utf8mb4"));
        }
        return result;
    }
    if (!HasConnectionStringKey(items, QStringLiteral("KeepaliveTime")) &&
        !HasConnectionStringKey(items, QStringLiteral("KeepaliveInterval"))) {
        add(QStringLiteral("KeepaliveTime=%1;KeepaliveInterval=%2")
                .arg(kKeepaliveIdleSeconds)
                .arg(kKeepaliveIntervalSeconds));
    }
    if (!HasConnectionStringKey(items, QStringLiteral("Protocol"))) {
        add(QStringLiteral("Protocol=7.4-0"));
    }
    if (planEachExecution &&
        !HasConnectionStringKey(items, QStringLiteral("UseServerSidePrepare"))) {
        add(QStringLiteral("UseServerSidePrepare=0"));
    }
    return result;
}

}  // namespace

DbConnection::DbConnection() = default;

DbConnection::~DbConnection() {
    Close();
    DetachStatements(true);
}

DbError DbConnection::ErrorOf(const OdbcHandle& handle, const QString& fallback) {
    QString message;
    QString firstState;
    if (handle) {
        const TOdbcApi& api = handle.api();
        for (SQLSMALLINT record = 1;; ++record) {
            SQLWCHAR state[6] = {0};
            SQLINTEGER nativeError = 0;
            std::vector<SQLWCHAR> text(1024, 0);
            SQLSMALLINT length = 0;
            SQLRETURN rc =
                api.SQLGetDiagRecW(handle.type(), handle.get(), record, state, &nativeError,
                                   text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
            if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
                text.assign(static_cast<size_t>(length) + 1, 0);
                rc =
                    api.SQLGetDiagRecW(handle.type(), handle.get(), record, state, &nativeError,
                                       text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
            }
            if (!SQL_SUCCEEDED(rc)) {
                break;
            }
            qsizetype n = 0;
            while (n < static_cast<qsizetype>(text.size()) && text[n] != 0) {
                ++n;
            }
            const QString line =
                QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()), n).trimmed();
            if (firstState.isEmpty()) {
                firstState =
                    QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5).trimmed();
            }
            if (!line.isEmpty()) {
                if (!message.isEmpty()) {
                    message += QLatin1Char('\n');
                }
                message += line;
            }
        }
    }
    if (message.isEmpty()) {
        message = fallback;
    }
    return DbError(StripConnectionSecrets(message), firstState);
}

QString DbConnection::MissingDatabaseFile(const QString& odbcText) {
    if (DriverTraits(DriverOfConnectionString(odbcText)).syntax !=
        ConnectionValueSyntax::Verbatim) {
        return {};
    }
    const QString file = VerbatimConnectionStringValue(odbcText, QStringLiteral("Database"));
    return !file.isEmpty() && !QFileInfo::exists(file) ? file : QString();
}

DbError DbConnection::ConnectError(const OdbcHandle& connection, const QString& missingFile) {
    DbError error = ErrorOf(connection, QStringLiteral("The connection failed"));
    // A file database's driver gives no reason; a missing file is the
    // common one, and the user needs to know which file.
    if (!missingFile.isEmpty()) {
        return DbError(QStringLiteral("The database file \"%1\" does not exist (%2)")
                           .arg(missingFile, error.message()),
                       error.sqlState());
    }
    return error;
}

void DbConnection::Open(const QString& connectionString, const DataAccessOptions& options) {
    OpenOdbc(TranslateConnectionString(connectionString, options), options);
}

void DbConnection::OpenOdbc(const QString& odbcConnectionString, const DataAccessOptions& options) {
    Close();
    const OdbcLibrary::Lease library = OdbcLibrary::Acquire();
    const TOdbcApi& api = library->Api();
    OdbcHandle environment;
    if (!SQL_SUCCEEDED(
            OdbcHandle::Allocate(library, SQL_HANDLE_ENV, SQL_NULL_HANDLE, environment))) {
        throw DbError(QStringLiteral("Cannot allocate an ODBC environment"));
    }
    if (!SQL_SUCCEEDED(api.SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        throw ErrorOf(environment, QStringLiteral("Cannot set the ODBC version"));
    }
    OdbcHandle connection;
    if (!SQL_SUCCEEDED(
            OdbcHandle::Allocate(library, SQL_HANDLE_DBC, environment.get(), connection))) {
        throw ErrorOf(environment, QStringLiteral("Cannot allocate an ODBC connection"));
    }
    if (options.timeoutSeconds > 0) {
        // Drivers that cannot time out their login say so with a warning or
        // an error; the connection attempt goes on either way.
        api.SQLSetConnectAttrW(
            connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options.timeoutSeconds)),
            SQL_IS_UINTEGER);
    }
    const QString connectText =
        WithDriverOptions(api, environment, odbcConnectionString, options.streamResults,
                          options.planEachExecution);
    // Whether the file was there is taken before the attempt: a file that
    // appears while the driver fails must not change the reason given.
    const QString missingFile = MissingDatabaseFile(odbcConnectionString);
    QString completed;
    const SQLRETURN rc = DriverConnectText(api, connection.get(), connectText, &completed);
    if (!SQL_SUCCEEDED(rc)) {
        throw ConnectError(connection, missingFile);
    }
    connection.SetConnected(true);

    std::vector<SQLWCHAR> name(256, 0);
    SQLSMALLINT nameLength = 0;
    if (SQL_SUCCEEDED(api.SQLGetInfoW(connection.get(), SQL_DBMS_NAME, name.data(),
                                      static_cast<SQLSMALLINT>((name.size() - 1) * 2),
                                      &nameLength))) {
        qsizetype n = 0;
        while (name[n] != 0) {
            ++n;
        }
        dbmsName_ = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data()), n);
    }
    environment_ = std::move(environment);
    connection_ = std::move(connection);
    completedText_ = std::move(completed);
    inTransaction_ = false;
    queryTimeoutSeconds_ = std::max(0, options.queryTimeoutSeconds);
    textInUtf8_ = false;
    timeStampsAsText_ = dbmsName_.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0;
    if (dbmsName_.contains(QLatin1String("MySQL"), Qt::CaseInsensitive) ||
        dbmsName_.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive)) {
        // The MariaDB driver turns some wide texts into UTF-8 wrongly (a
        // unit whose low byte is 0xD8 to 0xDB gains a NUL), so texts are
        // bound as UTF-8 bytes whenever the session reads UTF-8.
        try {
            DbQuery charset(*this, QStringLiteral("select @@character_set_client"));
            charset.Execute();
            textInUtf8_ = charset.Next() && charset.Field(0).AsString().startsWith(
                                                QLatin1String("utf8"), Qt::CaseInsensitive);
        } catch (const std::exception&) {
        }
    }
    if (options.planEachExecution &&
        dbmsName_.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0) {
        // The driver prepares statements on the server, which may then plan
        // a statement run again once for all parameter values: a range of
        // dates is then read as if it were any range. Each execution is
        // planned for its values (PostgreSQL 12 and later; an older server
        // refuses the setting and keeps its own way).
        try {
            ExecuteDirect(QStringLiteral("set plan_cache_mode = force_custom_plan"));
        } catch (const std::exception&) {
        }
    }
}

void DbConnection::Close() {
    if (!connection_) {
        return;
    }
    DetachStatements(false);
    if (inTransaction_) {
        connection_.api().SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK);
        inTransaction_ = false;
    }
    connection_.Free();
    environment_.Free();
    dbmsName_.clear();
    completedText_.clear();
}

void DbConnection::Register(OdbcStatement* statement) {
    std::lock_guard lock(statementsMutex_);
    statements_.push_back(statement);
}

void DbConnection::Unregister(OdbcStatement* statement) {
    std::lock_guard lock(statementsMutex_);
    statements_.erase(std::remove(statements_.begin(), statements_.end(), statement),
                      statements_.end());
}

void DbConnection::DetachStatements(bool connectionGone) {
    std::vector<OdbcStatement*> statements;
    {
        std::lock_guard lock(statementsMutex_);
        statements = statements_;
        if (connectionGone) {
            statements_.clear();
        }
    }
    for (OdbcStatement* statement : statements) {
        statement->Detach(connectionGone);
    }
}

void DbConnection::ExecuteDirect(const QString& sql) {
    OdbcStatement statement(this);
    statement.ExecuteDirect(sql, true);
}

qint64 DbConnection::Execute(const QString& sql, const DbParams& params) {
    DbQuery query(*this, sql);
    query.SetParams(params);
    query.Execute();
    return query.RowsAffected();
}

void DbConnection::SetAutoCommit(bool on) {
    const SQLRETURN rc = connection_.api().SQLSetConnectAttrW(
        connection_.get(), SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(
            static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
        SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(rc)) {
        throw ErrorOf(connection_, QStringLiteral("Cannot change the commit mode"));
    }
}

void DbConnection::BeginTrans() {
    if (!connection_) {
        throw DbError(QStringLiteral("Connection is closed"));
    }
    if (inTransaction_) {
        throw DbError(QStringLiteral("A transaction is already active"));
    }
    SetAutoCommit(false);
    inTransaction_ = true;
    transactionFailed_ = false;
}

void DbConnection::CommitTrans() {
    if (!connection_ || !inTransaction_) {
        throw DbError(QStringLiteral("No transaction is active"));
    }
    if (transactionFailed_) {
        RollbackTrans();
        throw DbError(
            QStringLiteral("The transaction was rolled back: a statement in it had failed"));
    }
    const SQLRETURN rc =
        connection_.api().SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
        // The transaction stays open: the caller rolls it back.
        throw ErrorOf(connection_, QStringLiteral("The commit failed"));
    }
    inTransaction_ = false;
    SetAutoCommit(true);
}

void DbConnection::RollbackTrans() {
    if (!connection_ || !inTransaction_) {
        throw DbError(QStringLiteral("No transaction is active"));
    }
    const SQLRETURN rc =
        connection_.api().SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK);
    inTransaction_ = false;
    if (!SQL_SUCCEEDED(rc)) {
        const DbError error = ErrorOf(connection_, QStringLiteral("The rollback failed"));
        SetAutoCommit(true);
        throw error;
    }
    SetAutoCommit(true);
}

}  // namespace tly
