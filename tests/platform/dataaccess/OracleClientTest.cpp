/*
 * Checks where the Oracle client's home folder is found in a settings hive, which aliases are read
 * from the tnsnames.ora below that home, and how the data-access options are read from stored
 * settings. Each test has its own hive path in a temporary folder and fills it through SetValues
 * before asking. The home is looked for through LAST_HOME first, then the 10g key, then the 11g
 * key. A step that is present but incomplete ends the search with an empty string.
 */
#include "OracleClient.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly {
namespace {

class OracleClient : public ::testing::Test {
  protected:
    // Each key is split at its backslashes and its path created before the value is set, so tests
    // can name deep keys directly. All values of a call go in through one Update.
    void SetValues(const std::vector<std::tuple<QString, QString, QString>>& values) {
        hive_.Update([&](HiveKey& root) {
            for (const auto& [key, name, text] : values) {
                root.CreatePath(key.split(QLatin1Char('\\'))).SetValue(HiveValue{name, text});
            }
        });
    }
    // Must stay declared before hive_, whose initializer takes its path from this folder.
    QTemporaryDir dir_;
    SettingsHive hive_{dir_.filePath(QStringLiteral("hklm.reg"))};
};

TEST_F(OracleClient, NoHiveNoClient) {
    EXPECT_EQ(FindOracleHome(hive_), QString());
    EXPECT_EQ(GetTnsNamesAliases(hive_), QString());
}

TEST_F(OracleClient, LastHomeNamesTheHomeKey) {
    // LAST_HOME "0" leads to the key HOME0, which wins although a 10g key is there too.
    SetValues({{"SOFTWARE\\ORACLE\\ALL_HOMES", "LAST_HOME", "0"},
               {"SOFTWARE\\ORACLE\\HOME0", "ORACLE_HOME", "/opt/oracle/home0"},
               {"SOFTWARE\\ORACLE\\KEY_OraDb10g_home1", "ORACLE_HOME", "/opt/oracle/10g"}});
    EXPECT_EQ(FindOracleHome(hive_), "/opt/oracle/home0");
}

TEST_F(OracleClient, LastHomeWithoutItsKeyGivesNothing) {
    // LAST_HOME "3" asks for HOME3, which does not exist. The 10g key is not used as a fallback.
    SetValues({{"Software\\ORACLE\\ALL_HOMES", "LAST_HOME", "3"},
               {"Software\\ORACLE\\KEY_OraDb10g_home1", "ORACLE_HOME", "/opt/oracle/10g"}});
    EXPECT_EQ(FindOracleHome(hive_), QString());
}

TEST_F(OracleClient, TenGThenElevenG) {
    SetValues({{"software\\oracle\\key_oradb11g_home1", "oracle_home", "/opt/oracle/11g"}});
    EXPECT_EQ(FindOracleHome(hive_), "/opt/oracle/11g");  // names compared ignoring case
    // Adding the 10g key changes the answer from 11g to 10g, so 10g is tried first.
    SetValues({{"Software\\ORACLE\\KEY_OraDb10g_home1", "ORACLE_HOME", "/opt/oracle/10g"}});
    EXPECT_EQ(FindOracleHome(hive_), "/opt/oracle/10g");
}

TEST_F(OracleClient, TenGKeyWithoutTheValueStopsTheSearch) {
    SetValues({{"Software\\ORACLE\\KEY_OraDb10g_home1", "OTHER", "x"},
               {"Software\\ORACLE\\KEY_OraDb11g_home1", "ORACLE_HOME", "/opt/oracle/11g"}});
    EXPECT_EQ(FindOracleHome(hive_), QString());
}

TEST_F(OracleClient, WorldWritableHiveIsNotUsed) {
    SetValues({{"Software\\ORACLE\\KEY_OraDb10g_home1", "ORACLE_HOME", "/opt/oracle/10g"}});
    // The value would be found, but a hive that others may write to is ignored as a whole.
    QFile::setPermissions(hive_.Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther);
    EXPECT_EQ(FindOracleHome(hive_), QString());
}

TEST_F(OracleClient, TnsNamesOfTheClient) {
    const QString home = dir_.filePath(QStringLiteral("client"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/net8/admin")));
    QFile file(home + QStringLiteral("/net8/admin/tnsnames.ora"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The comment line is skipped, and the "=" signs nested in parentheses, such as that of HOST,
    // start no alias.
    file.write("# aliases\nPROD = (DESCRIPTION = (ADDRESS = (HOST = db)))\nTEST=(X=1)\n");
    file.close();
    SetValues({{"Software\\ORACLE\\ALL_HOMES", "LAST_HOME", "0"},
               {"Software\\ORACLE\\HOME0", "ORACLE_HOME", home}});
    EXPECT_EQ(GetTnsNamesAliases(hive_), "PROD=TEST=");
}

TEST_F(OracleClient, OracleDriverFromTheSettings) {
    SettingsStore store(hive_.Path());
    EXPECT_EQ(ReadDataAccessOptions(*store.Read()).oracleDriver, QString());
    // The blanks around the name are trimmed, and the other two drivers keep their defaults.
    store.WriteString(kOracleOdbcDriverPath, QStringLiteral(" Oracle 19 ODBC driver "));
    const DataAccessOptions options = ReadDataAccessOptions(*store.Read());
    EXPECT_EQ(options.oracleDriver, "Oracle 19 ODBC driver");
    EXPECT_EQ(options.sqlServerDriver, "FreeTDS");
    EXPECT_EQ(options.fileRepositoryDriver, "SQLite3");
}

TEST_F(OracleClient, QueryTimeoutFromTheSettings) {
    SettingsStore store(hive_.Path());
    EXPECT_EQ(ReadDataAccessOptions(*store.Read()).queryTimeoutSeconds,
              kDefaultQueryTimeoutSeconds);
    EXPECT_GT(kDefaultQueryTimeoutSeconds, 0);
    const struct {
        int stored;
        int expected;
    } cases[] = {
        {5, 5},
        {0, 0},                             // no limit
        {-1, kDefaultQueryTimeoutSeconds},  // DWORD 0xFFFFFFFF, out of range: the default
    };
    for (const auto& c : cases) {
        store.WriteInteger(kQueryTimeoutPath, c.stored);
        EXPECT_EQ(ReadDataAccessOptions(*store.Read()).queryTimeoutSeconds, c.expected) << c.stored;
    }
}

}  // namespace
}  // namespace tly
