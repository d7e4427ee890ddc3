/*
 * Tests the database type against each known type in turn and returns the string of the first
 * match; the last return takes whatever type is left, so an unknown type raises no error here.
 */
#include "RepositoryConnectionString.h"

#include "SettingsTree.h"
#include "odbc/ConnectionStringText.h"
#include "tlytools.h"

namespace tly {
namespace {

QString Q(const QString& value) {
    return QuoteConnectionValue(value);
}

}  // namespace

QString BuildRepositoryConnectionString(const RepositoryConnectionSettings& s) {
    using namespace settings;
    if (s.DBType == kDbTypeSqlServer) {
        // The two trimmed values are joined before the test, so one non-blank value, user or
        // password, is enough to choose the login. Password and User ID are written in both cases.
        const bool login = !(TrimControl(s.Password) + TrimControl(s.User)).isEmpty();
        return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=True;") +
               (login ? QString() : QStringLiteral("Integrated Security=SSPI;")) +
               QStringLiteral("Password=") + Q(s.Password) + QStringLiteral(";User ID=") +
               Q(s.User) + QStringLiteral(";Initial Catalog=") + Q(s.Database) +
               QStringLiteral(";Data Source=") + Q(s.Server);
    }
    if (s.DBType == kDbTypeAccess) {
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + Q(s.Access) +
               QStringLiteral(";Persist Security Info=True");
    }
    if (s.DBType == kDbTypeOLEDB) {
        // Server holds a whole connection string here, so it must not pass through Q: quoting
        // would turn its ";" and "=" into part of a single value.
        return s.Server;
    }
    if (s.DBType == kDbTypeOracle) {
        const QString provider =
            s.UseOracleOLEDB ? QStringLiteral("OraOLEDB.Oracle.1") : QStringLiteral("MSDAORA.1");
        return QStringLiteral("Provider=") + provider + QStringLiteral(";Password=") +
               Q(s.Password) + QStringLiteral(";User ID=") + Q(s.User) +
               QStringLiteral(";Data Source=") + Q(s.Server) +
               QStringLiteral(";Persist Security Info=True");
    }
    return QStringLiteral("Provider=MSDASQL.1;User ID=") + Q(s.User) +
           QStringLiteral(";Data Source=") + Q(s.Server) + QStringLiteral(";Password=") +
           Q(s.Password);
}

}  // namespace tly
