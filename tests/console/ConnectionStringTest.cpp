/*
 * Compares the results of BuildConsoleConnection with exact texts: one connection string and one
 * repository type for each set of stored settings. Most of the work is a table whose rows go
 * through a single loop, so the order of items, their spelling and items left empty all count. Two
 * further tests cover a stored connection text that must come back unchanged, and a password
 * holding a semicolon and braces that must stay one value. The tests look at texts alone; no
 * connection is opened with them.
 */
#include "ConsoleConnectionString.h"

#include <gtest/gtest.h>

namespace tly::console {
namespace {

// Sets the server, the database and the file path for every case, whatever its type, so a case
// shows by its expected text which of them its type uses. MS Access, for example, takes the path
// as Data Source and leaves out "srv", while the other types do the reverse.
RepositoryConnectionSettings Settings(const QString& type, const QString& user,
                                      const QString& password, bool oraOleDb = true) {
    RepositoryConnectionSettings s;
    s.DBType = type;
    s.User = user;
    s.Password = password;
    s.Server = QStringLiteral("srv");
    s.Database = QStringLiteral("repo");
    s.Access = QStringLiteral("/var/lib/tessaly/repo.sqlite");
    // Matters for the type "Oracle" here: true expects the provider OraOLEDB.Oracle.1, false
    // expects MSDAORA.1. The other cases leave the default.
    s.UseOracleOLEDB = oraOleDb;
    return s;
}

TEST(ConsoleConnection, StringAndTypeByDatabaseType) {
    struct Case {
        RepositoryConnectionSettings settings;
        QString connection;
        QString type;
    };
    // An empty expected type means that the settings did not decide it. The comparison is exact:
    // "MS Sql Server" is known and gives the type "MS SQL Server", yet a setting that already
    // reads "MS SQL Server" is unknown and gets the general MSDASQL.1 string. Integrated Security
    // is expected just where an SQL Server user is blank, and the empty Password and User ID items
    // stay in the string.
    const std::vector<Case> cases{
        {Settings(QStringLiteral("MS Sql Server"), QStringLiteral("sa"), QString()),
         QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;Password=;User ID=sa;"
                        "Initial Catalog=repo;Data Source=srv"),
         QStringLiteral("MS SQL Server")},
        {Settings(QStringLiteral("MS Sql Server"), QString(), QString()),
         QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;Integrated Security=SSPI;"
                        "Password=;User ID=;Initial Catalog=repo;Data Source=srv"),
         QStringLiteral("MS SQL Server")},
        // A user of blanks only counts as none; the blanks are kept (quoted).
        {Settings(QStringLiteral("MS Sql Server"), QStringLiteral("  "), QString()),
         QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;Integrated Security=SSPI;"
                        "Password=;User ID={  };Initial Catalog=repo;Data Source=srv"),
         QStringLiteral("MS SQL Server")},
        {Settings(QStringLiteral("MS Access"), QString(), QString()),
         QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/var/lib/tessaly/repo.sqlite;"
                        "Persist Security Info=True"),
         QStringLiteral("MS Access")},
        {Settings(QStringLiteral("Oracle"), QStringLiteral("u"), QStringLiteral("p")),
         QStringLiteral("Provider=OraOLEDB.Oracle.1;Password=p;User ID=u;Data Source=srv;"
                        "Persist Security Info=True"),
         QStringLiteral("ORACLE")},
        {Settings(QStringLiteral("Oracle"), QStringLiteral("u"), QStringLiteral("p"), false),
         QStringLiteral("Provider=MSDAORA.1;Password=p;User ID=u;Data Source=srv;"
                        "Persist Security Info=True"),
         QStringLiteral("ORACLE")},
        {Settings(QStringLiteral("MySql"), QStringLiteral("u"), QStringLiteral("p")),
         QStringLiteral("Provider=MSDASQL.1;User ID=u;Data Source=srv;Password=p"),
         QStringLiteral("MySql")},
        {Settings(QStringLiteral("PostgreSql"), QStringLiteral("u"), QStringLiteral("p")),
         QStringLiteral("Provider=MSDASQL.1;User ID=u;Data Source=srv;Password=p"),
         QStringLiteral("PostgreSql")},
        // Other letter cases are other types: the probes settle them.
        {Settings(QStringLiteral("PostgreSQL"), QStringLiteral("u"), QStringLiteral("p")),
         QStringLiteral("Provider=MSDASQL.1;User ID=u;Data Source=srv;Password=p"), QString()},
        {Settings(QStringLiteral("MS SQL Server"), QStringLiteral("u"), QStringLiteral("p")),
         QStringLiteral("Provider=MSDASQL.1;User ID=u;Data Source=srv;Password=p"), QString()},
        {Settings(QString(), QString(), QString()),
         QStringLiteral("Provider=MSDASQL.1;User ID=;Data Source=srv;Password="), QString()},
    };
    for (const Case& c : cases) {
        const TConsoleConnection connection = BuildConsoleConnection(c.settings);
        // The loop goes on after a mismatch, so the type is printed to tell which row failed.
        // Several rows share a type; the two strings in the failure text tell those apart.
        EXPECT_EQ(connection.connectionString, c.connection) << c.settings.DBType.toStdString();
        EXPECT_EQ(connection.repositoryType, c.type) << c.settings.DBType.toStdString();
    }
}

TEST(ConsoleConnection, OleDbTextIsUsedAsStored) {
    RepositoryConnectionSettings s;
    s.DBType = QStringLiteral("OLEDB");
    // The stored text has braces and a semicolon of its own. It is a whole connection string and
    // not one value, so it must not be quoted.
    s.Server = QStringLiteral("DRIVER={SQLite3};Database=/tmp/x.sqlite");
    const TConsoleConnection c = BuildConsoleConnection(s);
    EXPECT_EQ(c.connectionString, s.Server);
    EXPECT_TRUE(c.repositoryType.isEmpty());
}

TEST(ConsoleConnection, ValuesCannotAddItemsToTheString) {
    const TConsoleConnection c = BuildConsoleConnection(Settings(
        QStringLiteral("PostgreSql"), QStringLiteral("u"), QStringLiteral("p;DRIVER={x}")));
    // Quoting puts the value in braces and doubles each closing brace inside it. The password
    // p;DRIVER={x} therefore ends in three braces: two stand for its own brace and the third
    // closes the value. Without this the semicolon would start a second item, DRIVER.
    EXPECT_EQ(
        c.connectionString,
        QStringLiteral("Provider=MSDASQL.1;User ID=u;Data Source=srv;Password={p;DRIVER={x}}}"));
}

}  // namespace
}  // namespace tly::console
