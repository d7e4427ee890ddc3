/*
 * Checks the ODBC and ADO connection strings built from a TReaderConnection against exact expected
 * text, then parses built strings to confirm that awkward values survive. The fixture first sets
 * the program options and starts the ODBC layer, because the expected strings depend on the
 * documents folder and on the detected SQL Server driver. Table rows become records through Make
 * and go through both builders. The last test changes the registered drivers and repeats the
 * detection, so the drivers held by the OdbcTestIni singleton are state that tests share.
 */
#include "ConnectionStrings.h"
#include "TestDatabases.h"
#include "odbc/ConnectionStringText.h"
#include "odbc/ODBCUn.h"
#include "tlytools.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

using DS = TDataSourceType;

class ConnectionStringBuilders : public ::testing::Test {
  protected:
    // The order matters: the options supply the folder that replaces <CommonDocumentsDir>, and the
    // extra drivers are cleared before StartupODBC so that an earlier test's registration cannot
    // influence it. The closing assertion is fatal, so a different driver stops the test before
    // its body runs and the table does not fail row by row.
    void SetUp() override {
        StartupOptions options;
        options.programPath = QStringLiteral("/nonexistent/tslytest");
        options.commonDocumentsDir = QStringLiteral("/srv/docs");
        StartupTlyTools(options);
        test::OdbcTestIni::Instance().SetExtraDrivers({});
        StartupODBC();
        ASSERT_EQ(SqlServerDriver(), "DRIVER={SQL Server}");
    }
    // GoogleTest calls this even when the assertion in SetUp fails, so the ODBC layer is unloaded
    // in that case as well.
    void TearDown() override { UnloadODBC(); }
};

// One table row: the inputs as UTF-8 text, followed by both expected results. An empty odbc means
// that BuildODBCConnectionString must return an empty string for that row, not that the check is
// skipped.
struct Case {
    DS type;
    const char* server;
    const char* database;
    const char* user;
    const char* password;
    const char* sourceFile;
    const char* directory;
    TAccessVersion access;
    const char* odbc;  // expected BuildODBCConnectionString
    const char* ado;   // expected BuildADOConnectionString
};

// Fields that a row does not carry keep the defaults of a fresh record.
TReaderConnection Make(const Case& c) {
    TReaderConnection r;
    r.ConnectionType = c.type;
    r.Server = QString::fromUtf8(c.server);
    r.DataBase = QString::fromUtf8(c.database);
    r.UserName = QString::fromUtf8(c.user);
    r.Password = QString::fromUtf8(c.password);
    r.SourceFile = QString::fromUtf8(c.sourceFile);
    r.Directory = QString::fromUtf8(c.directory);
    r.AccessVersion = c.access;
    return r;
}

// Values with special characters are put in braces and a closing brace inside is doubled, so
// C:\a;b}.mdb becomes {C:\a;b}}.mdb}. Where ADO wraps a whole ODBC string in Extended Properties,
// the quotes around it require inner quotes to be doubled: PWD=a"b becomes PWD=a""b. For dsODBC,
// the rows whose server text holds key=value pairs are wrapped that way, while mydsn and my;dsn go
// into Data Source. The dsText row has an empty ODBC string and so expects empty Extended
// Properties.
const Case kCases[] = {
    {DS::dsAccess, "", "", "", "", "\"C:\\data\\db.mdb\"", "", TAccessVersion::Access,
     "DRIVER={Microsoft Access Driver (*.MDB)};DBQ=C:\\data\\db.mdb;",
     "Provider=MSDASQL.1;Extended Properties=\"DRIVER={Microsoft Access Driver "
     "(*.MDB)};DBQ=C:\\data\\db.mdb;\""},
    {DS::dsAccess, "", "", "", "", "<CommonDocumentsDir>\\x.accdb", "", TAccessVersion::Access2007,
     "DRIVER={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=/srv/docs\\x.accdb;",
     "Provider=MSDASQL.1;Extended Properties=\"DRIVER={Microsoft Access Driver (*.mdb, "
     "*.accdb)};DBQ=/srv/docs\\x.accdb;\""},
    {DS::dsAccess, "", "", "", "", "C:\\a;b}.mdb", "", TAccessVersion::Access,
     "DRIVER={Microsoft Access Driver (*.MDB)};DBQ={C:\\a;b}}.mdb};",
     "Provider=MSDASQL.1;Extended Properties=\"DRIVER={Microsoft Access Driver "
     "(*.MDB)};DBQ={C:\\a;b}}.mdb};\""},
    {DS::dsDbf, "", "", "", "", "", "<CommonDocumentsDir>/dbf", TAccessVersion::Access,
     "Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;Exclusive=No;Collate=Machine;NULL=NO;"
     "DELETED=NO;BACKGROUNDFETCH=NO;SourceDB=/srv/docs/dbf;",
     "Provider=MSDASQL.1;Extended Properties=\"Driver={Microsoft Visual FoxPro "
     "Driver};SourceType=DBF;Exclusive=No;Collate=Machine;NULL=NO;DELETED=NO;BACKGROUNDFETCH=NO;"
     "SourceDB=/srv/docs/dbf;\""},
    // A user of blanks only and an empty password: trusted connection.
    {DS::dsSqlServer, "srv", "db", "   ", "", "", "", TAccessVersion::Access,
     "DRIVER={SQL Server};Server=srv;Database=db;Trusted_Connection=Yes",
     "Provider=SQLOLEDB.1;Persist Security Info=True;Integrated Security=SSPI;Password=;User "
     "ID={   };Initial Catalog=db;Data Source=srv"},
    {DS::dsSqlServer, "srv\\inst", "db", "sa", "pw", "", "", TAccessVersion::Access,
     "DRIVER={SQL Server};Server=srv\\inst;Database=db;Uid=sa;Pwd=pw",
     "Provider=SQLOLEDB.1;Persist Security Info=True;Password=pw;User ID=sa;Initial "
     "Catalog=db;Data Source=srv\\inst"},
    // Hostile values: ";", "}", "=", quotes and outer blanks are quoted.
    {DS::dsSqlServer, " srv ", "d;b", "u=1", "p;w}d", "", "", TAccessVersion::Access,
     "DRIVER={SQL Server};Server={ srv };Database={d;b};Uid={u=1};Pwd={p;w}}d}",
     "Provider=SQLOLEDB.1;Persist Security Info=True;Password={p;w}}d};User ID={u=1};Initial "
     "Catalog={d;b};Data Source={ srv }"},
    {DS::dsSqlServer, "srv", "db", "sa", "\"quoted\"", "", "", TAccessVersion::Access,
     "DRIVER={SQL Server};Server=srv;Database=db;Uid=sa;Pwd={\"quoted\"}",
     "Provider=SQLOLEDB.1;Persist Security Info=True;Password={\"quoted\"};User ID=sa;Initial "
     "Catalog=db;Data Source=srv"},
    {DS::dsOracle, "ORCL", "", "scott", "tiger", "", "", TAccessVersion::Access, "",
     "Provider=OraOLEDB.Oracle.1;Password=tiger;User ID=scott;Data Source=ORCL;Persist Security "
     "Info=True"},
    // The password is never expanded; other values are.
    {DS::dsOracle, "<CommonDocumentsDir>", "", "a}b", "<CommonDocumentsDir>;x", "", "",
     TAccessVersion::Access, "",
     "Provider=OraOLEDB.Oracle.1;Password={<CommonDocumentsDir>;x};User ID={a}}b};Data "
     "Source=/srv/docs;Persist Security Info=True"},
    {DS::dsODBC, "Driver={PostgreSQL};Server=h", "", "u", "p", "", "", TAccessVersion::Access, "",
     "Provider=MSDASQL.1;Extended Properties=\"Driver={PostgreSQL};Server=h\""},
    {DS::dsODBC, "DRIVER={x};PWD=a\"b", "", "", "", "", "", TAccessVersion::Access, "",
     "Provider=MSDASQL.1;Extended Properties=\"DRIVER={x};PWD=a\"\"b\""},
    {DS::dsODBC, "mydsn", "", "", "", "", "", TAccessVersion::Access, "",
     "Provider=MSDASQL.1;Password=;User ID=;Data Source=mydsn"},
    {DS::dsODBC, "my;dsn", "", "u", "p w ", "", "", TAccessVersion::Access, "",
     "Provider=MSDASQL.1;Password={p w };User ID=u;Data Source={my;dsn};Persist Security "
     "Info=True"},
    {DS::dsOleDb, "Provider=X;Data Source=<CommonDocumentsDir>\\f", "", "", "", "", "",
     TAccessVersion::Access, "", "Provider=X;Data Source=/srv/docs\\f"},
    {DS::dsText, "srv", "", "", "", "", "", TAccessVersion::Access, "",
     "Provider=MSDASQL.1;Extended Properties=\"\""},
};

// The expectations are not fatal, so one run reports each mismatching row, with the expected text
// added to the message.
TEST_F(ConnectionStringBuilders, GoldenTables) {
    for (const Case& c : kCases) {
        const TReaderConnection r = Make(c);
        EXPECT_EQ(BuildODBCConnectionString(r), QString::fromUtf8(c.odbc)) << c.odbc;
        EXPECT_EQ(BuildADOConnectionString(r), QString::fromUtf8(c.ado)) << c.ado;
    }
}

// Complements the exact table by checking the round trip: p;w}d is written as {p;w}}d} and must be
// read back as p;w}d. Each value goes into all four fields at once, so a delimiter that leaks out
// of one field would disturb the lookup of another. The values are neither empty nor blank, which
// keeps the record off the trusted connection path, where the ODBC string has no Pwd to look up.
TEST_F(ConnectionStringBuilders, HostileValuesReadBackWhole) {
    for (const char* value : {"a;b", "}", "{x}", " pad ", "\"q", "x=y", "p;w}d\"'"}) {
        TReaderConnection r;
        r.ConnectionType = DS::dsSqlServer;
        r.Server = QString::fromUtf8(value);
        r.DataBase = QString::fromUtf8(value);
        r.UserName = QString::fromUtf8(value);
        r.Password = QString::fromUtf8(value);
        const auto ado = ParseConnectionString(BuildADOConnectionString(r));
        EXPECT_EQ(ConnectionStringValue(ado, QStringLiteral("Password")), r.Password) << value;
        EXPECT_EQ(ConnectionStringValue(ado, QStringLiteral("User ID")), r.UserName) << value;
        EXPECT_EQ(ConnectionStringValue(ado, QStringLiteral("Initial Catalog")), r.DataBase);
        EXPECT_EQ(ConnectionStringValue(ado, QStringLiteral("Data Source")), r.Server) << value;
        const auto odbc = ParseConnectionString(BuildODBCConnectionString(r));
        EXPECT_EQ(ConnectionStringValue(odbc, QStringLiteral("Pwd")), r.Password) << value;
        EXPECT_EQ(ConnectionStringValue(odbc, QStringLiteral("Server")), r.Server) << value;
    }
}

// The driver name in the built string must follow the latest detection and not be fixed to {SQL
// Server}.
TEST_F(ConnectionStringBuilders, UseTheDetectedSqlServerDriver) {
    test::OdbcTestIni::Instance().SetExtraDrivers(
        {{QStringLiteral("SQL Server Native Client 11.0"), QStringLiteral("/nonexistent/n.so")}});
    // SetUp has already settled on {SQL Server}, so detection has to run again after the new
    // driver is registered. With no user or password set, the string ends in
    // Trusted_Connection=Yes.
    DetectSqlServerDriver();
    TReaderConnection r;
    r.ConnectionType = DS::dsSqlServer;
    r.Server = QStringLiteral("srv");
    r.DataBase = QStringLiteral("db");
    EXPECT_EQ(BuildODBCConnectionString(r),
              "DRIVER={SQL Server Native Client 11.0};Server=srv;Database=db;"
              "Trusted_Connection=Yes");
    // The driver list belongs to a singleton that outlives this fixture, so the extra entry is
    // removed for whatever runs next.
    test::OdbcTestIni::Instance().SetExtraDrivers({});
}

}  // namespace
}  // namespace tly
