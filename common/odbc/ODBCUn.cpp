/*
 * Wraps the ODBC driver manager: it opens connections, lists drivers, data sources, servers,
 * databases, tables and procedures, and picks a SQL Server driver. The listing routines allocate
 * handles in local wrappers, fetch rows or entries, and report failure as false plus an error text
 * that Failed and GetODBCErrorText build from the handle's diagnostics. AllocODBCHandles,
 * ConnectODBCDsn and ConnectSqlServerBCP instead give raw handles to the caller and pin a library
 * lease under the environment, which FreeODBCHandles later takes back. StartupODBC or
 * DetectSqlServerDriver has to run before the SQL Server routines, because their connection texts
 * begin with the driver clause it stores.
 */
#include "ODBCUn.h"

#include "AnsiCodePage.h"
#include "ConnectionStringText.h"
#include "OdbcDriverConnect.h"
#include "OdbcHandle.h"
#include "OdbcLibrary.h"
#include "TlyError.h"
#include "tlytools.h"

#include <map>
#include <mutex>
#include <vector>

namespace tly {

namespace {

// ---------------------------------------------------------------------------
// Process-wide texts of the start-up.
// ---------------------------------------------------------------------------
struct DriverTexts {
    std::mutex mutex;  // guards both texts
    // Holds the complete clause, such as DRIVER={SQL Server}, ready to start a connection string.
    // It is empty until DetectSqlServerDriver has run.
    QString driver;
    QString provider;
};

// Allocated once and never deleted, so the texts and their mutex stay usable even while other
// static objects are being destroyed at exit.
DriverTexts& Texts() {
    static auto* texts = new DriverTexts;
    return *texts;
}

// ---------------------------------------------------------------------------
// Environments handed to callers of AllocODBCHandles and ConnectODBCDsn keep
// the library leased until FreeODBCHandles.
// ---------------------------------------------------------------------------
struct Pins {
    std::mutex mutex;  // guards the map
    // One lease per environment handed out. The environment is the key because FreeODBCHandles
    // gets it back from the caller as a plain handle value.
    std::map<SQLHENV, OdbcLibrary::Lease> leases;
};

// Never deleted, for the same reason as Texts: a caller may still free its handles during static
// destruction.
Pins& HandlePins() {
    static auto* pins = new Pins;
    return *pins;
}

// Lends the string's own buffer without copying, so the pointer is good only while that QString
// lives unchanged. The const is cast away because ODBC declares its input texts as non-const. The
// buffer is null-terminated, which lets callers pass SQL_NTS as the length.
SQLWCHAR* Wide(const QString& text) {
    return reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(text.utf16()));
}

// Copies the given number of 16-bit units, so the result does not depend on the buffer afterwards.
// Both casts here and in Wide rely on SQLWCHAR being 16 bits wide.
QString FromWide(const SQLWCHAR* text, qsizetype length) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// Length of a null-terminated wide text within a buffer.
qsizetype WideLength(const std::vector<SQLWCHAR>& buffer) {
    // The size check stops the scan at the end of a buffer that is full and has no terminator; the
    // length is then the buffer size.
    qsizetype n = 0;
    while (n < static_cast<qsizetype>(buffer.size()) && buffer[n] != 0) {
        ++n;
    }
    return n;
}

// A handle that was never allocated has no diagnostics, so the text is left as it is.
void AppendDiagnostics(const OdbcHandle& handle, QString& text) {
    if (handle) {
        GetODBCErrorText(handle.get(), handle.type(), text);
    }
}

// Builds the common error form: the call, " Failed:" and then one " state message" group per
// diagnostic record, for example "SQLConnect Failed: 28000 Login failed". It must run before the
// handle is freed or used for another call, since either discards the records.
QString Failed(const QString& call, const OdbcHandle& handle) {
    QString text = call + QStringLiteral(" Failed:");
    AppendDiagnostics(handle, text);
    return text;
}

struct Handles {
    // The order of the two members matters. C++ destroys them in reverse, so the connection goes
    // before its environment, and ODBC refuses to free an environment that still has a connection.
    OdbcHandle environment;
    OdbcHandle connection;
};

// Environment with ODBC 3 behaviour; `environmentVersionText` is the error
// text of the version call as the calling routine writes it.
bool AllocEnvironment(const OdbcLibrary::Lease& library, OdbcHandle& environment, QString& error,
                      const QString& environmentVersionText) {
    if (!SQL_SUCCEEDED(
            OdbcHandle::Allocate(library, SQL_HANDLE_ENV, SQL_NULL_HANDLE, environment))) {
        error = Failed(QStringLiteral("SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, FHENV)"),
                       environment);
        return false;
    }
    // The version has to be declared before a connection can be allocated on the environment. The
    // number itself travels in the pointer argument, so the length of 0 is not used.
    const SQLRETURN rc = library->Api().SQLSetEnvAttr(
        environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc)) {
        // The text is built first because the diagnostics belong to the handle that Free gives up
        // on the next line.
        error = Failed(environmentVersionText, environment);
        environment.Free();
        return false;
    }
    return true;
}

// Fills the environment first and then a connection on it, not yet connected. When the second step
// fails, the environment stays in `handles` for the caller's wrapper to deal with. A TlyError
// thrown by Acquire is not caught here and passes to the caller instead of becoming an error text.
bool AllocHandles(Handles& handles, QString& error) {
    const OdbcLibrary::Lease library = OdbcLibrary::Acquire();
    if (!AllocEnvironment(library, handles.environment, error,
                          QStringLiteral("SQLSetEnvAttr(FHENV,SQL_ATTR_ODBC_VERSION, Pointer( "
                                         "SQL_OV_ODBC3),0)"))) {
        return false;
    }
    if (!SQL_SUCCEEDED(OdbcHandle::Allocate(library, SQL_HANDLE_DBC, handles.environment.get(),
                                            handles.connection))) {
        // The connection handle does not exist: its diagnostics are the
        // environment's.
        error = Failed(QStringLiteral("SQLAllocHandle(SQL_HANDLE_DBC, FHENV, fhdbc)"),
                       handles.environment);
        return false;
    }
    return true;
}

// Connects with a full connection string and marks the wrapper as connected only on success. On
// failure it leaves the diagnostics on the connection, from which the callers build their error
// text.
bool DriverConnect(OdbcHandle& connection, const QString& connectionText) {
    if (!SQL_SUCCEEDED(DriverConnectText(connection.api(), connection.get(), connectionText))) {
        return false;
    }
    connection.SetConnected(true);
    return true;
}

// Accepts either a data source name or a whole connection string in `dataSource`. Text that
// contains "DRIVER=" in upper or lower case goes to SQLDriverConnect; anything else goes to
// SQLConnect with the user and password as separate arguments.
bool ConnectDsn(Handles& handles, const QString& dataSource, QString& error,
                const QString& password, const QString& user) {
    if (!AllocHandles(handles, error)) {
        return false;
    }
    OdbcHandle& connection = handles.connection;
    if (dataSource.toUpper().contains(QStringLiteral("DRIVER="))) {
        // A connection string, not a data source name: the user and the
        // password go to the driver as attributes, in its syntax, unless the
        // text names its own.
        QString text = dataSource;
        // Parsed once from the text as the caller gave it. The key checks below therefore look at
        // the caller's own attributes, not at those being appended.
        const auto items = ParseConnectionString(dataSource);
        const QString driver = ConnectionStringValue(items, QStringLiteral("DRIVER"));
        // Adds one attribute unless the value is empty or the key is already there. With
        // "Driver={X};Server=S;UID=a" and user "b", the UID in the text stays and only PWD is
        // added. The driver name goes to the quoting routine along with the value, and `setting`
        // names the value for it.
        const auto append = [&](const char* key, const QString& value, const char* setting) {
            if (value.isEmpty() || HasConnectionStringKey(items, QLatin1String(key))) {
                return;
            }
            // Adds the separator only where the text lacks one, so "Server=S" and "Server=S;" both
            // end up with a single semicolon before the new key.
            if (!text.isEmpty() && !text.endsWith(QLatin1Char(';'))) {
                text += QLatin1Char(';');
            }
            text += QLatin1String(key) + QLatin1Char('=') +
                    QuoteConnectionValue(value, driver, QLatin1String(setting));
        };
        // Quoting can refuse a value by throwing a TlyError. It is turned into the usual false and
        // error text here, before any connection attempt is made.
        try {
            append("UID", user, "user");
            append("PWD", password, "password");
        } catch (const TlyError& refused) {
            error = QStringLiteral("SQLDriverConnect Failed: ") + refused.message();
            return false;
        }
        if (!DriverConnect(connection, text)) {
            // Secrets are stripped from the driver's diagnostics because this error text goes on
            // to the caller.
            error = StripConnectionSecrets(Failed(QStringLiteral("SQLDriverConnect"), connection));
            return false;
        }
        return true;
    }
    // The lengths are passed explicitly, in characters. The pointers from Wide stay valid because
    // the three strings outlive the call.
    const SQLRETURN rc = connection.api().SQLConnectW(
        connection.get(), Wide(dataSource), static_cast<SQLSMALLINT>(dataSource.size()), Wide(user),
        static_cast<SQLSMALLINT>(user.size()), Wide(password),
        static_cast<SQLSMALLINT>(password.size()));
    if (!SQL_SUCCEEDED(rc)) {
        error = StripConnectionSecrets(Failed(QStringLiteral("SQLConnect"), connection));
        return false;
    }
    connection.SetConnected(true);
    return true;
}

// Opens a SQL Server connection that allows bulk copy. It repeats the steps of AllocHandles
// instead of calling it, because pooling has to be set between allocating the environment and
// allocating the connection.
bool ConnectBcp(Handles& handles, const QString& user, const QString& password,
                const QString& database, QString& error, const QString& server) {
    const OdbcLibrary::Lease library = OdbcLibrary::Acquire();
    const TOdbcApi& api = library->Api();
    if (!AllocEnvironment(
            library, handles.environment, error,
            QStringLiteral("SQLSetEnvAttr(FHENV,SQL_ATTR_ODBC_VERSION, POINTER( SQL_OV_ODBC3)"))) {
        return false;
    }
    // Set on the environment before the connection exists. With pooling off, a disconnect really
    // ends the session instead of keeping it for reuse with its attributes.
    if (!SQL_SUCCEEDED(api.SQLSetEnvAttr(handles.environment.get(), SQL_ATTR_CONNECTION_POOLING,
                                         reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0))) {
        error = Failed(QStringLiteral("SQLSetEnvAttr(FHENV,SQL_ATTR_CONNECTION_POOLING, "
                                      "Pointer(SQL_CP_OFF)"),
                       handles.environment);
        return false;
    }
    if (!SQL_SUCCEEDED(OdbcHandle::Allocate(library, SQL_HANDLE_DBC, handles.environment.get(),
                                            handles.connection))) {
        error = Failed(QStringLiteral("SQLAllocHandle(SQL_HANDLE_DBC, FHENV, fhdbc)"),
                       handles.environment);
        return false;
    }
    // The SQL Server driver accepts this attribute only before connecting, so the call has to stay
    // ahead of DriverConnect. The value 1 turns bulk copy on.
    if (!SQL_SUCCEEDED(api.SQLSetConnectAttrW(handles.connection.get(), SQL_COPT_SS_BCP,
                                              reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER))) {
        error = Failed(QStringLiteral("SQLSetConnectAttr(Fhdbc, SQL_COPT_SS_BCP, "
                                      "Pointer(true),SQL_IS_UINTEGER)"),
                       handles.connection);
        return false;
    }
    QString text;
    // Blanks count as nothing here: user " " with an empty password selects the trusted
    // connection. If either one has other characters, both are sent, untrimmed, as a SQL Server
    // login.
    if (!(user.trimmed() + password.trimmed()).isEmpty()) {
        text = SqlServerDriver() + QStringLiteral(";Server=") + QuoteConnectionValue(server) +
               QStringLiteral(";UID=") + QuoteConnectionValue(user) + QStringLiteral(";PWD=") +
               QuoteConnectionValue(password) + QStringLiteral(";DATABASE=") +
               QuoteConnectionValue(database) + QStringLiteral(";");
    } else {
        text = SqlServerDriver() + QStringLiteral(";Server=") + QuoteConnectionValue(server) +
               QStringLiteral(";Database=") + QuoteConnectionValue(database) +
               QStringLiteral(";Trusted_Connection=Yes");
    }
    if (!DriverConnect(handles.connection, text)) {
        error =
            StripConnectionSecrets(Failed(QStringLiteral("SQLDriverConnect"), handles.connection));
        return false;
    }
    return true;
}

// Reads one column of the current row as text, the whole value whatever its
// length. `present` is false for NULL. The wide form reads UTF-16; the
// single-byte form reads bytes in the ANSI code page.
bool ReadTextColumn(const OdbcHandle& statement, SQLUSMALLINT column, bool wide, QString& value,
                    bool& present) {
    value.clear();
    present = false;
    // Bytes per character. SQLGetData counts its buffer and its indicator in bytes, so sizes given
    // in characters are multiplied by this.
    const SQLSMALLINT unit = wide ? sizeof(SQLWCHAR) : 1;
    const SQLLEN capacity = 1024;  // characters per piece, terminator included
    std::vector<char> buffer(capacity * unit);
    QByteArray bytes;
    // Each further SQLGetData call on the same column continues where the last one stopped. A wide
    // value of 3000 characters is 6000 bytes: the calls report 6000, 3954 and 1908 bytes left and
    // add 2046, 2046 and 1908 bytes.
    while (true) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            statement.api().SQLGetData(statement.get(), column, wide ? SQL_C_WCHAR : SQL_C_CHAR,
                                       buffer.data(), capacity * unit, &indicator);
        // Nothing is left to read for this column, so the pieces gathered so far are the value.
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            return false;
        }
        // NULL is a successful read: the value is empty and `present` tells it apart from an empty
        // string, for which the indicator is 0.
        if (indicator == SQL_NULL_DATA) {
            present = false;
            return true;
        }
        present = true;
        // The status alone is not enough, because SQL_SUCCESS_WITH_INFO can carry other warnings.
        // The indicator must also show that the data did not fit. A wide value of exactly 2048
        // bytes counts as truncated, since its terminator needs two more.
        const bool truncated = rc == SQL_SUCCESS_WITH_INFO &&
                               (indicator == SQL_NO_TOTAL || indicator >= capacity * unit);
        // A truncated piece fills the buffer except for its terminator, which must not end up in
        // the middle of the joined value. In the wide form that is 1023 characters, or 2046 bytes.
        SQLLEN piece = truncated ? (capacity - 1) * unit : indicator;
        // The driver gave no length but the value fitted, so the length is found by searching for
        // the terminator. The step is one whole character, because a single zero byte is a normal
        // half of a UTF-16 character such as "A".
        if (indicator == SQL_NO_TOTAL && !truncated) {
            piece = 0;
            while (piece + unit <= capacity * unit &&
                   !(buffer[piece] == 0 && (unit == 1 || buffer[piece + 1] == 0))) {
                piece += unit;
            }
        }
        bytes.append(buffer.data(), piece);
        if (!truncated) {
            break;
        }
    }
    // Converted only after all pieces are joined, so a surrogate pair or a multi-byte character
    // split between two pieces is decoded whole.
    if (wide) {
        value = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                   bytes.size() / 2);
    } else {
        value = FromAnsi(bytes);
    }
    return true;
}

enum class CatalogueKind { Tables, Procedures };

// Connects, asks the driver for its whole catalogue and turns each row into a quoted name ready
// for SQL. `wide` affects only how the columns are read; connecting and the catalogue calls use
// the wide functions either way. A failure during the fetch leaves the rows added so far in
// `list`.
bool ListCatalogue(CatalogueKind kind, bool wide, const QString& dataSource, const QString& user,
                   const QString& password, bool showSystemTables, QString& error,
                   QStringList& list) {
    list.clear();
    Handles handles;
    QString connectError;
    if (!ConnectDsn(handles, dataSource, connectError, password, user)) {
        // The data source may be a whole connection string with a password in it, so it is
        // stripped before it is shown.
        error = QStringLiteral("Failed to connect to DSN: ") + StripConnectionSecrets(dataSource);
        return false;
    }
    QString infoError;
    // The separator is the driver's own. A failed query gives an empty string, so the fallback to
    // "." covers both a failure and a blank answer, and infoError is not reported.
    QString separator =
        GetODBCInfoString(handles.connection.get(), SQL_CATALOG_NAME_SEPARATOR, infoError)
            .trimmed();
    if (separator.isEmpty()) {
        separator = QStringLiteral(".");
    }
    // Declared after `handles`, so it is destroyed before the connection it belongs to.
    OdbcHandle statement;
    if (!SQL_SUCCEEDED(OdbcHandle::Allocate(handles.connection.library(), SQL_HANDLE_STMT,
                                            handles.connection.get(), statement))) {
        error = Failed(QStringLiteral("SQLAllocHandle(SQL_HANDLE_STMT, FHDBC, FHSMT)"),
                       handles.connection);
        return false;
    }
    const TOdbcApi& api = statement.api();
    // Null patterns: every catalogue, schema, name and type. (An empty
    // pattern would match only empty names on most drivers.)
    SQLRETURN rc;
    if (kind == CatalogueKind::Tables) {
        rc = api.SQLTablesW(statement.get(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    } else {
        rc = api.SQLProceduresW(statement.get(), nullptr, 0, nullptr, 0, nullptr, 0);
    }
    if (!SQL_SUCCEEDED(rc)) {
        error = Failed(kind == CatalogueKind::Tables ? QStringLiteral("SQLTables")
                                                     : QStringLiteral("SQLProcedures"),
                       statement);
        return false;
    }
    // A fetch that reports a warning (a truncated value, for example) still
    // delivered its row: the listing goes on.
    while (true) {
        rc = api.SQLFetch(statement.get());
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            error = Failed(QStringLiteral("SQLFetch"), statement);
            return false;
        }
        QString parts[4];
        bool present[4] = {false, false, false, false};
        // The two result sets share only their first three columns: catalogue, schema and name.
        // The fourth is the table type for SQLTables but not for SQLProcedures, so it is not read
        // there and present[3] stays false.
        const int columns = kind == CatalogueKind::Tables ? 4 : 3;
        // Columns are read from left to right because many drivers let SQLGetData move only
        // forward within a row.
        for (int c = 0; c < columns; ++c) {
            if (!ReadTextColumn(statement, static_cast<SQLUSMALLINT>(c + 1), wide, parts[c],
                                present[c])) {
                error = Failed(QStringLiteral("SQLGetData"), statement);
                return false;
            }
        }
        const QString& catalogue = parts[0];
        const QString& schema = parts[1];
        const QString& name = parts[2];
        // Applies to tables and procedures alike, and showSystemTables does not bring these names
        // back.
        if (name.contains(QStringLiteral("$_"))) {
            continue;
        }
        // The type is compared exactly, including case. A row whose type is NULL is kept.
        if (kind == CatalogueKind::Tables && !showSystemTables && present[3] &&
            parts[3] == QStringLiteral("SYSTEM TABLE")) {
            continue;
        }
        // NULL and an empty text are treated the same: the part is left out together with its
        // separator.
        const bool hasCatalogue = present[0] && !catalogue.isEmpty();
        const bool hasSchema = present[1] && !schema.isEmpty();
        QString entry;
        // Catalogue Sales, schema dbo and name Orders give three quoted parts joined by the
        // separator. Without a catalogue, schema and name remain. Without a schema the name stands
        // alone, even if a catalogue was reported.
        if (hasCatalogue && hasSchema) {
            entry = QuoteIdentifier(catalogue) + separator + QuoteIdentifier(schema) + separator +
                    QuoteIdentifier(name);
        } else if (hasSchema) {
            entry = QuoteIdentifier(schema) + separator + QuoteIdentifier(name);
        } else {
            entry = QuoteIdentifier(name);
        }
        list.append(entry);
    }
    return true;
}

// Reads the first column of every remaining row and appends it, without clearing the list. A NULL
// becomes an empty entry, so the list has one entry per row. On failure the rows already read stay
// in it.
bool ListSingleColumn(OdbcHandle& statement, QString& error, QStringList& list) {
    const TOdbcApi& api = statement.api();
    while (true) {
        const SQLRETURN rc = api.SQLFetch(statement.get());
        if (rc == SQL_NO_DATA) {
            return true;
        }
        if (!SQL_SUCCEEDED(rc)) {
            error = Failed(QStringLiteral("SQLFetch"), statement);
            return false;
        }
        QString value;
        bool present = false;
        if (!ReadTextColumn(statement, 1, true, value, present)) {
            error = Failed(QStringLiteral("SQLGetData"), statement);
            return false;
        }
        list.append(value);
    }
}

}  // namespace

// The lease is dropped at once; the call serves to load the library, and a TlyError from it
// reaches the caller.
void LoadODBC() {
    OdbcLibrary::Acquire();
}

void UnloadODBC() {
    OdbcLibrary::Unload();
}

// Gives the caller raw handles, not yet connected, which must go back through FreeODBCHandles. On
// failure both stay null.
bool AllocODBCHandles(SQLHENV& environment, SQLHDBC& connection, QString& error) {
    environment = SQL_NULL_HANDLE;
    connection = SQL_NULL_HANDLE;
    Handles handles;
    if (!AllocHandles(handles, error)) {
        return false;
    }
    // Copied while the wrapper still owns the environment. Stored in the map below, the lease then
    // lasts as long as the caller holds the raw handle.
    const OdbcLibrary::Lease library = handles.environment.library();
    connection = handles.connection.Release();
    environment = handles.environment.Release();
    std::lock_guard lock(HandlePins().mutex);
    HandlePins().leases[environment] = library;
    return true;
}

void FreeODBCHandles(SQLHENV environment, SQLHDBC connection) {
    // Local, so the lease outlives the lock and is held until the handles have been freed through
    // the library's functions.
    OdbcLibrary::Lease library;
    {
        // The lock covers only the map. The driver calls below run without it, so a slow
        // disconnect does not hold up other threads.
        std::lock_guard lock(HandlePins().mutex);
        auto pin = HandlePins().leases.find(environment);
        if (pin != HandlePins().leases.end()) {
            library = std::move(pin->second);
            HandlePins().leases.erase(pin);
        }
    }
    // An environment without a pin is freed through the library currently loaded. If there is
    // none, no function is left to call and the routine does nothing.
    if (!library) {
        library = OdbcLibrary::Current();
    }
    if (!library) {
        return;
    }
    const TOdbcApi& api = library->Api();
    // ODBC demands this order: disconnect, free the connection, then free the environment. The
    // result of SQLDisconnect is ignored because it merely reports an error for a connection that
    // was never opened, as after AllocODBCHandles.
    if (connection != SQL_NULL_HANDLE) {
        api.SQLDisconnect(connection);
        api.SQLFreeHandle(SQL_HANDLE_DBC, connection);
    }
    if (environment != SQL_NULL_HANDLE) {
        api.SQLFreeHandle(SQL_HANDLE_ENV, environment);
    }
}

// Does the same as AllocODBCHandles but returns a connection that is already open. The parameter
// order differs from the listing routines: password comes before user, and both are QString, so a
// swap would compile.
bool ConnectODBCDsn(SQLHENV& environment, SQLHDBC& connection, const QString& dataSource,
                    QString& error, const QString& password, const QString& user) {
    environment = SQL_NULL_HANDLE;
    connection = SQL_NULL_HANDLE;
    Handles handles;
    if (!ConnectDsn(handles, dataSource, error, password, user)) {
        return false;
    }
    const OdbcLibrary::Lease library = handles.environment.library();
    // Cleared before Release so that the wrapper no longer counts the session as its own. The
    // caller now owns the open connection, and FreeODBCHandles disconnects it.
    handles.connection.SetConnected(false);
    connection = handles.connection.Release();
    environment = handles.environment.Release();
    std::lock_guard lock(HandlePins().mutex);
    HandlePins().leases[environment] = library;
    return true;
}

// Hands over a connection opened with bulk copy enabled, under the same ownership rules as
// ConnectODBCDsn. Here the connection comes before the environment in the parameter list.
bool ConnectSqlServerBCP(const QString& user, const QString& password, const QString& database,
                         QString& error, SQLHDBC& connection, SQLHENV& environment,
                         const QString& server) {
    environment = SQL_NULL_HANDLE;
    connection = SQL_NULL_HANDLE;
    Handles handles;
    if (!ConnectBcp(handles, user, password, database, error, server)) {
        return false;
    }
    const OdbcLibrary::Lease library = handles.environment.library();
    handles.connection.SetConnected(false);
    connection = handles.connection.Release();
    environment = handles.environment.Release();
    std::lock_guard lock(HandlePins().mutex);
    HandlePins().leases[environment] = library;
    return true;
}

// Appends to `text` and never clears it, so callers can put their own heading first. A null handle
// adds nothing. Reading diagnostics does not clear them, so a second call on the same handle gives
// the same records.
void GetODBCErrorText(SQLHANDLE handle, SQLSMALLINT handleType, QString& text) {
    if (handle == SQL_NULL_HANDLE) {
        return;
    }
    OdbcLibrary::Lease library;
    try {
        library = OdbcLibrary::Acquire();
    } catch (const TlyError&) {
        return;  // no driver manager: no diagnostics to add
    }
    const TOdbcApi& api = library->Api();
    // Diagnostic records are numbered from 1. The loop ends at the first number that does not
    // succeed, normally SQL_NO_DATA after the last record.
    for (SQLSMALLINT record = 1;; ++record) {
        // A state is five characters plus the terminator.
        SQLWCHAR state[6] = {0};
        SQLINTEGER nativeError = 0;
        std::vector<SQLWCHAR> message(1024, 0);
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            api.SQLGetDiagRecW(handleType, handle, record, state, &nativeError, message.data(),
                               static_cast<SQLSMALLINT>(message.size()), &length);
        // The reported length excludes the terminator, so 1023 characters fit and 1024 do not. A
        // message of 1500 characters is read again, under the same record number, into a buffer of
        // 1501.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<size_t>(length) + 1, 0);
            rc = api.SQLGetDiagRecW(handleType, handle, record, state, &nativeError, message.data(),
                                    static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc)) {
            break;
        }
        qsizetype stateLength = 0;
        while (stateLength < 5 && state[stateLength] != 0) {
            ++stateLength;
        }
        text += QLatin1Char(' ') + FromWide(state, stateLength).trimmed() + QLatin1Char(' ') +
                FromWide(message.data(), WideLength(message)).trimmed();
    }
}

// Returns an empty string on failure and then sets `error`, which is left untouched on success. An
// empty answer alone is therefore no proof of failure.
QString GetODBCInfoString(SQLHDBC connection, SQLUSMALLINT infoType, QString& error) {
    const OdbcLibrary::Lease library = OdbcLibrary::Acquire();
    std::vector<SQLWCHAR> buffer(256, 0);
    SQLSMALLINT length = 0;
    // SQLGetInfoW takes its buffer size in bytes, unlike the calls here that count characters: 255
    // times 2 is 510. The last element is held back and stays zero, so the text is always
    // terminated.
    const SQLRETURN rc = library->Api().SQLGetInfoW(
        connection, infoType, buffer.data(),
        static_cast<SQLSMALLINT>((buffer.size() - 1) * sizeof(SQLWCHAR)), &length);
    if (!SQL_SUCCEEDED(rc)) {
        error = QStringLiteral("SQLGetInfo Failed:");
        GetODBCErrorText(connection, SQL_HANDLE_DBC, error);
        return {};
    }
    return FromWide(buffer.data(), WideLength(buffer));
}

// Walks the driver manager's list of installed drivers. Only the environment is needed, so no
// connection is allocated.
bool GetODBCDrivers(QStringList& list, QString& error) {
    list.clear();
    const OdbcLibrary::Lease library = OdbcLibrary::Acquire();
    OdbcHandle environment;
    if (!AllocEnvironment(library, environment, error,
                          QStringLiteral("SQLSetEnvAttr(FHENV,SQL_ATTR_ODBC_VERSION, Pointer( "
                                         "SQL_OV_ODBC3),0)"))) {
        return false;
    }
    const TOdbcApi& api = library->Api();
    std::vector<SQLWCHAR> description(1024, 0);
    std::vector<SQLWCHAR> attributes(1024, 0);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (true) {
        SQLSMALLINT descriptionLength = 0;
        SQLSMALLINT attributesLength = 0;
        // Cleared before each call so that the length scan cannot run into the rest of a longer
        // name from the previous entry.
        std::fill(description.begin(), description.end(), 0);
        const SQLRETURN rc = api.SQLDriversW(
            environment.get(), direction, description.data(),
            static_cast<SQLSMALLINT>(description.size()), &descriptionLength, attributes.data(),
            static_cast<SQLSMALLINT>(attributes.size()), &attributesLength);
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            // Only a failure on the first entry counts as an error. A later one ends the walk, and
            // the names already gathered are returned as a success.
            if (direction == SQL_FETCH_FIRST) {
                error = Failed(QStringLiteral("SQLDrivers"), environment);
                return false;
            }
            break;
        }
        // A warning reports a truncated attribute list; the entry is whole.
        list.append(FromWide(description.data(), WideLength(description)));
        direction = SQL_FETCH_NEXT;
    }
    return true;
}

bool GetODBCDataSources(QStringList& list, QString& error) {
    bool result = true;
    {
        const OdbcLibrary::Lease library = OdbcLibrary::Acquire();
        list.clear();
        OdbcHandle environment;
        if (!AllocEnvironment(library, environment, error,
                              QStringLiteral("SQLSetEnvAttr(FHENV,SQL_ATTR_ODBC_VERSION, "
                                             "Pointer(SQL_OV_ODBC3),0)"))) {
            return false;
        }
        const TOdbcApi& api = library->Api();
        std::vector<SQLWCHAR> name(SQL_MAX_DSN_LENGTH * 8 + 1, 0);
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        while (true) {
            SQLSMALLINT nameLength = 0;
            std::fill(name.begin(), name.end(), 0);
            const SQLRETURN rc = api.SQLDataSourcesW(environment.get(), direction, name.data(),
                                                     static_cast<SQLSMALLINT>(name.size()),
                                                     &nameLength, nullptr, 0, nullptr);
            if (rc == SQL_NO_DATA) {
                break;
            }
            if (!SQL_SUCCEEDED(rc)) {
                // Follows the rule of GetODBCDrivers, but notes the result instead of returning,
                // so the unload after the block still takes place.
                if (direction == SQL_FETCH_FIRST) {
                    error = Failed(QStringLiteral("SQLDataSources"), environment);
                    result = false;
                }
                break;
            }
            list.append(FromWide(name.data(), WideLength(name)));
            direction = SQL_FETCH_NEXT;
        }
    }
    UnloadODBC();
    return result;
}

// Takes the choices from between the first "{" and the next "}": "Server={A,B\SQL};UID=?" gives A
// and B\SQL. Without "{", indexOf returns -1 and the text is read from its start; without "}", it
// is read to its end.
QStringList ParseSqlServerBrowseResult(const QString& browseResult) {
    const qsizetype open = browseResult.indexOf(QLatin1Char('{'));
    QString text = browseResult.mid(open + 1);
    const qsizetype close = text.indexOf(QLatin1Char('}'));
    if (close >= 0) {
        text.truncate(close);
    }
    // Delimited-text reading: "," or blanks separate items, double quotes
    // group an item ("" inside stands for one quote).
    QStringList items;
    const qsizetype n = text.size();
    // Control characters count as blanks along with the space, but the null character does not.
    auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
    qsizetype i = 0;
    while (i < n && isBlank(text[i])) {
        ++i;
    }
    while (i < n) {
        QString item;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                // A doubled quote adds one quote and stays inside the item, while a single one
                // closes it: "x ""y""" in quotes gives x "y". An item whose quote is never closed
                // runs to the end of the text.
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            // May be empty when a comma stands here, so "a,,b" gives a, an empty item and b. The
            // comma step below still moves on, which keeps the outer loop from stalling.
            const qsizetype start = i;
            while (i < n && !isBlank(text[i]) && text[i] != QLatin1Char(',')) {
                ++i;
            }
            item = text.mid(start, i - start);
        }
        items.append(item);
        while (i < n && isBlank(text[i])) {
            ++i;
        }
        if (i < n && text[i] == QLatin1Char(',')) {
            // A comma as the very last character stands for one more, empty item: "a," gives two
            // items. With a blank after it, as in "a, ", there is just one.
            if (i + 1 == n) {
                items.append(QString());
            }
            do {
                ++i;
            } while (i < n && isBlank(text[i]));
        }
    }
    return items;
}

// Gives the driver only its own name and lets SQLBrowseConnect answer with the attributes it still
// needs. The server choices are part of that answer.
bool GetSqlServerList(QStringList& list, QString& error) {
    list.clear();
    Handles handles;
    if (!AllocHandles(handles, error)) {
        return false;
    }
    const QByteArray input = ToAnsi(SqlServerDriver());
    // One byte more than the size passed to the call, so the last byte stays zero and the text can
    // be read as null-terminated.
    std::vector<SQLCHAR> output(1024 + 1, 0);
    SQLSMALLINT length = 0;
    const SQLRETURN rc = handles.connection.api().SQLBrowseConnect(
        handles.connection.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(input.constData())),
        SQL_NTS, output.data(), 1024, &length);
    // Browsing leaves the connection half open: disconnecting ends it.
    handles.connection.SetConnected(rc == SQL_NEED_DATA || SQL_SUCCEEDED(rc));
    // SQL_NEED_DATA is the expected answer here, since the driver is asking for a server, and
    // SQL_SUCCEEDED does not include it.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NEED_DATA) {
        error = Failed(QStringLiteral("SQLBrowseConnect"), handles.connection);
        return false;
    }
    list = ParseSqlServerBrowseResult(FromAnsi(reinterpret_cast<const char*>(output.data())));
    return true;
}

bool GetSqlServerDatabases(const QString& server, const QString& user, const QString& password,
                           QString& error, QStringList& list) {
    list.clear();
    Handles handles;
    if (!AllocHandles(handles, error)) {
        return false;
    }
    QString text;
    // The same choice as in ConnectBcp: a login if user or password holds more than blanks,
    // otherwise a trusted connection. No database is named, because the query below gives the full
    // name of the system table.
    if (!(user.trimmed() + password.trimmed()).isEmpty()) {
        text = SqlServerDriver() + QStringLiteral(";Server=") + QuoteConnectionValue(server) +
               QStringLiteral(";UID=") + QuoteConnectionValue(user) + QStringLiteral(";PWD=") +
               QuoteConnectionValue(password);
    } else {
        text = SqlServerDriver() + QStringLiteral(";Server=") + QuoteConnectionValue(server) +
               QStringLiteral(";Trusted_Connection=Yes");
    }
    if (!DriverConnect(handles.connection, text)) {
        error =
            StripConnectionSecrets(Failed(QStringLiteral("SQLDriverConnect"), handles.connection));
        return false;
    }
    OdbcHandle statement;
    if (!SQL_SUCCEEDED(OdbcHandle::Allocate(handles.connection.library(), SQL_HANDLE_STMT,
                                            handles.connection.get(), statement))) {
        error = Failed(QStringLiteral("SQLAllocHandle(SQL_HANDLE_STMT, FHDBC, FHSMT)"),
                       handles.connection);
        return false;
    }
    const QString sql = QStringLiteral("select name from MASTER.dbo.sysdatabases order by name");
    if (!SQL_SUCCEEDED(statement.api().SQLExecDirectW(statement.get(), Wide(sql), SQL_NTS))) {
        error = Failed(QStringLiteral("SQLExecDirect(FHSMT,PChar ('select name from "
                                      "MASTER.dbo.sysdatabases order by name'), SQL_NTS)"),
                       statement);
        return false;
    }
    return ListSingleColumn(statement, error, list);
}

// Connects through ConnectBcp, so the database in the connection string decides which
// INFORMATION_SCHEMA the query reads.
bool GetSqlServerTables(const QString& server, const QString& database, const QString& user,
                        bool includeViews, QString& error, QStringList& list,
                        const QString& password) {
    Handles handles;
    QString connectError;
    if (!ConnectBcp(handles, user, password, database, connectError, server)) {
        // Replaces the detailed text of ConnectBcp with a general heading and reads the
        // diagnostics again from the connection. If the connection was never allocated, only the
        // heading remains.
        error = QStringLiteral("Connection Failed:");
        AppendDiagnostics(handles.connection, error);
        error = StripConnectionSecrets(error);
        return false;
    }
    OdbcHandle statement;
    if (!SQL_SUCCEEDED(OdbcHandle::Allocate(handles.connection.library(), SQL_HANDLE_STMT,
                                            handles.connection.get(), statement))) {
        error = Failed(QStringLiteral("SQLAllocHandle(SQL_HANDLE_STMT, FHDBC, FHSMT)"),
                       handles.connection);
        return false;
    }
    // The server builds the bracketed names, for example [Sales].[dbo].[Orders], so each row
    // arrives as one column for ListSingleColumn. Sorting by column 1 sorts by that whole name.
    const QString sql =
        includeViews ? QStringLiteral(
                           "SELECT '['+TABLE_CATALOG + '].[' + TABLE_SCHEMA + '].[' + "
                           "TABLE_NAME+']' AS Expr1 FROM   INFORMATION_SCHEMA.TABLES order by 1")
                     : QStringLiteral(
                           "SELECT '['+TABLE_CATALOG + '].[' + TABLE_SCHEMA + '].[' + "
                           "TABLE_NAME+']' AS Expr1 FROM   INFORMATION_SCHEMA.TABLES where "
                           "table_type<>'VIEW' order by 1");
    if (!SQL_SUCCEEDED(statement.api().SQLExecDirectW(statement.get(), Wide(sql), SQL_NTS))) {
        error = Failed(sql, statement);
        return false;
    }
    return ListSingleColumn(statement, error, list);
}

bool GetODBCTables(const QString& dataSource, const QString& user, const QString& password,
                   bool showSystemTables, QString& error, QStringList& list) {
    return ListCatalogue(CatalogueKind::Tables, true, dataSource, user, password, showSystemTables,
                         error, list);
}

// Differs from GetODBCTables only in reading the columns as bytes in the ANSI code page.
bool GetODBCTablesAnsi(const QString& dataSource, const QString& user, const QString& password,
                       bool showSystemTables, QString& error, QStringList& list) {
    return ListCatalogue(CatalogueKind::Tables, false, dataSource, user, password, showSystemTables,
                         error, list);
}

bool GetODBCProcedures(const QString& dataSource, const QString& user, const QString& password,
                       QString& error, QStringList& list) {
    return ListCatalogue(CatalogueKind::Procedures, true, dataSource, user, password, false, error,
                         list);
}

// Builds the driver clause that the SQL Server routines put at the start of their connection
// strings. The driver list is gathered before the lock is taken, so readers of the texts do not
// wait for it.
void DetectSqlServerDriver() {
    QStringList drivers;
    QString error;
    GetODBCDrivers(drivers, error);  // a failure leaves the list empty
    // Listed in order of preference: the loop takes the first name that is installed. With Native
    // Client 10.0 and 11.0 both present, 11.0 is chosen.
    static const char* const kPreferred[] = {
        "ODBC Driver 11 for SQL Server",
        "SQL Server Native Client 11.0",
        "SQL Server Native Client 10.0",
        "SQL Native Client",
    };
    // Stays in force when no preferred driver is found, which includes the case of an empty list
    // after a failure.
    QString driver = QStringLiteral("DRIVER={SQL Server}");
    for (const char* name : kPreferred) {
        if (drivers.contains(QLatin1String(name), Qt::CaseInsensitive)) {
            driver = QStringLiteral("DRIVER={") + QLatin1String(name) + QLatin1Char('}');
            break;
        }
    }
    // Both texts are set under one lock, so no reader sees one of them half written.
    std::lock_guard lock(Texts().mutex);
    Texts().driver = driver;
    Texts().provider = QStringLiteral("Provider=SQLOLEDB.1");
}

void StartupODBC() {
    {
        // The block releases the lock before DetectSqlServerDriver takes it again; std::mutex is
        // not recursive, so holding it across the call would deadlock. Until detection finishes,
        // readers get empty texts.
        std::lock_guard lock(Texts().mutex);
        Texts().driver.clear();
        Texts().provider.clear();
    }
    DetectSqlServerDriver();
}

// Returns a copy made under the lock, so the caller can use it while another thread runs the
// detection again.
QString SqlServerDriver() {
    std::lock_guard lock(Texts().mutex);
    return Texts().driver;
}

QString SqlServerProvider() {
    std::lock_guard lock(Texts().mutex);
    return Texts().provider;
}

}  // namespace tly
