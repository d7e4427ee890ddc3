/*
 * Checks the functions that turn stored values into typed settings and back, together with the
 * tables of defaults and the path builders behind them. The fixture tests write values to a hive
 * in a temporary folder, often by literal path, and read them through a snapshot, so a renamed key
 * on either side makes them fail. The last two tests need no store and pin the definitions and the
 * paths themselves.
 */
#include "PlatformTestSupport.h"
#include "SettingsReaders.h"
#include "SettingsTree.h"
#include "TlyError.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly {
namespace {

using namespace settings;

class SettingsReadersTest : public ::testing::Test {
  protected:
    // Gives a new store on the same file each time, so what one store has written is visible to
    // the next only through the hive.
    SettingsStore Store() const { return SettingsStore(dir_.filePath("hklm.reg"), kSettingsRoot); }
    QTemporaryDir dir_;
};

TEST_F(SettingsReadersTest, CurrentRepositoryConnection) {
    SettingsStore store = Store();
    store.Batch([](SettingsWriter& w) {
        // This value names the current repository, and so decides which key under "\Repository"
        // the connection is read from.
        w.WriteString("\\TAppPropDlgFrm\\cbRepList_Text", "Prod");
        w.WriteString("\\Repository\\Prod\\cbDbType_Text", "MS Sql Server");
        w.WriteString("\\Repository\\Prod\\tdUserEdt_Text", "sa");
        w.WriteString("\\Repository\\Prod\\cbTdServer_Text", "db1");
        w.WriteString("\\Repository\\Prod\\DatabaseEd_Text", "tessaly");
        // The semicolon has to survive: the password is one value and is not split like a
        // connection string.
        w.WriteString("\\Repository\\Prod\\tdPasswordEdt_Text", "p;w");
        w.WriteString("\\Repository\\Prod\\feAccess_Text", "C:\\r.mdb");
        w.WriteStringList("\\Repository\\Prod\\mOleDbConnection_Lines", {"Provider=x;", "Data=y"});
        w.WriteString("\\TAppPropDlgFrm\\LogDir_Text", "<CommonDocumentsDir>\\Log");
    });
    const auto s = store.Read();
    const RepositoryConnectionSettings r = ReadRepositoryConnection(*s);
    EXPECT_EQ(r.Repository, "Prod");
    // No provider choice was written above, so this is the default.
    EXPECT_TRUE(r.UseOracleOLEDB);
    EXPECT_EQ(r.DBType, "MS Sql Server");
    EXPECT_EQ(r.User, "sa");
    EXPECT_EQ(r.Server, "db1");
    EXPECT_EQ(r.Database, "tessaly");
    EXPECT_EQ(r.Password, "p;w");
    EXPECT_EQ(r.Access, "C:\\r.mdb");
    EXPECT_EQ(ReadOleDbConnectionLines(*s, r.Repository), (QStringList{"Provider=x;", "Data=y"}));
    // The placeholder for the folder comes back as it was stored; the reader does not expand it.
    EXPECT_EQ(ReadLogDir(*s), "<CommonDocumentsDir>\\Log");
}

// Index 1 turns the Oracle provider off, while index 0 and a missing value both leave it on.
TEST_F(SettingsReadersTest, OracleProviderChoiceAndDefaults) {
    SettingsStore store = Store();
    {
        const RepositoryConnectionSettings r = ReadRepositoryConnection(*store.Read());
        EXPECT_TRUE(r.UseOracleOLEDB);
        EXPECT_TRUE(r.Repository.isEmpty());
        EXPECT_TRUE(r.DBType.isEmpty());
        EXPECT_TRUE(ReadLogDir(*store.Read()).isEmpty());
        // A missing cbUseThread_Checked reads as true here, whereas the table of general settings
        // in GeneralValuesTable lists false as its default.
        EXPECT_TRUE(ReadParallelExecution(*store.Read()));
    }
    store.WriteInteger("\\TAppPropDlgFrm\\rgOracle_ItemIndex", 1);
    store.WriteBoolean("\\TAppPropDlgFrm\\cbUseThread_Checked", false);
    EXPECT_FALSE(ReadRepositoryConnection(*store.Read()).UseOracleOLEDB);
    EXPECT_FALSE(ReadParallelExecution(*store.Read()));
    store.WriteInteger("\\TAppPropDlgFrm\\rgOracle_ItemIndex", 0);
    EXPECT_TRUE(ReadRepositoryConnection(*store.Read()).UseOracleOLEDB);
}

// A repository name becomes one part of a path, so a name with dots or backslashes could lead to
// another key. "..\TAppPropDlgFrm", for instance, would turn the path of the repository password
// into that of the general one, which holds "general-secret" here.
TEST_F(SettingsReadersTest, RepositoryNamesThatNameNoKeyOfTheirOwnAreRefused) {
    SettingsStore store = Store();
    // Plants values where badly formed names would lead, so that a missing check would return one
    // of them.
    store.Batch([](SettingsWriter& w) {
        w.WriteString("\\TAppPropDlgFrm\\SMTPPasswordEdt_Text", "smtp-secret");
        w.WriteString("\\TAppPropDlgFrm\\tdPasswordEdt_Text", "general-secret");
        w.WriteString("\\Repository\\cbDbType_Text", "MySql");
        w.WriteString("\\Repository\\tdPasswordEdt_Text", "key-secret");
    });
    // No repository chosen: nothing is read, not even the values that lie
    // in "\Repository" itself.
    {
        const RepositoryConnectionSettings r = ReadRepositoryConnection(*store.Read());
        EXPECT_TRUE(r.DBType.isEmpty());
        EXPECT_TRUE(r.Password.isEmpty());
    }
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."),
                                QStringLiteral("..\\TAppPropDlgFrm"), QStringLiteral("Prod\\East"),
                                QStringLiteral("\\")}) {
        EXPECT_FALSE(IsValidRepositoryName(name)) << name.toStdString();
        // Every writer and reader of a repository's values gets the refusal.
        EXPECT_THROW(RepositoryValuePath(name, kRepoPassword_Text), TlyError) << name.toStdString();
        // The path is built before WriteString is entered, so the refusal happens before the store
        // is touched.
        EXPECT_THROW(store.WriteString(RepositoryValuePath(name, kDbType_Text), "x"), TlyError);
        EXPECT_THROW(ReadRepositoryValues(*store.Read(), name), TlyError) << name.toStdString();
        // An empty name is no error when it is the stored choice: it means that no repository is
        // chosen and reads as empty settings, as checked above.
        if (!name.isEmpty()) {
            store.WriteString(AppPropPath(kRepList_Text), name);
            EXPECT_THROW(ReadRepositoryConnection(*store.Read()), TlyError) << name.toStdString();
        }
    }
    // Dots are refused only where the whole name is "." or "..". Each password contains its
    // repository's name, which shows that the value came from that repository's own key.
    for (const QString& name : {QStringLiteral("Prod"), QStringLiteral("..."),
                                QStringLiteral(".hidden"), QStringLiteral("a.b")}) {
        EXPECT_TRUE(IsValidRepositoryName(name)) << name.toStdString();
        store.WriteString(AppPropPath(kRepList_Text), name);
        store.WriteString(RepositoryValuePath(name, kRepoPassword_Text), name + "-pw");
        EXPECT_EQ(ReadRepositoryConnection(*store.Read()).Password, name + "-pw");
    }
    // The refused writes changed nothing.
    EXPECT_EQ(store.ReadString(AppPropPath("SMTPPasswordEdt_Text")), "smtp-secret");
    EXPECT_EQ(store.ReadString("\\Repository\\cbDbType_Text"), "MySql");
}

// Writing two variables over five replaces entries 0 and 1 and the count, while entries 2 to 4
// stay in the hive. Readers therefore have to go by the count and not by the entries they find.
TEST_F(SettingsReadersTest, FewerGlobalVariablesLeaveTheOldOnesInPlace) {
    SettingsStore store = Store();
    std::vector<GlobalVariable> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back({QStringLiteral("n%1").arg(i), QStringLiteral("v%1").arg(i)});
    }
    store.Batch([&](SettingsWriter& w) { WriteGlobalVariables(w, five); });
    const std::vector<GlobalVariable> two = {{"user", "me"}, {"dir", "C:\\x"}};
    store.Batch([&](SettingsWriter& w) { WriteGlobalVariables(w, two); });
    const auto s = store.Read();
    EXPECT_EQ(s->ReadInteger("\\TAppPropDlgFrm\\Variables_Number", -1), 2);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(s->ReadString(VariableNamePath(i)), QStringLiteral("n%1").arg(i));
        EXPECT_EQ(s->ReadString(VariableValuePath(i)), QStringLiteral("v%1").arg(i));
    }
    // The leftover entries are not returned, because the count of 2 ends the reading.
    EXPECT_EQ(ReadGlobalVariables(*s), two);
}

TEST(SettingsTree, GeneralValuesTable) {
    const auto& defs = GeneralSettings();
    // Adding or removing a general setting means changing this number and the one below.
    ASSERT_EQ(defs.size(), 39u);
    QSet<QString> names;
    for (const SettingDef& d : defs) {
        // Lookup ignores case, so two names that differ only in case would hide one another.
        // Lower-casing them makes such a pair shrink the set below 39.
        names.insert(d.name.toLower());
    }
    EXPECT_EQ(names.size(), 39);
    // One sample or more for each kind of setting. The default of the repository list is a list
    // with one empty item, which is not the same as an empty list.
    const struct {
        const char* name;
        SettingKind kind;
        QVariant value;
    } samples[] = {
        {"cbRepList_Items", SettingKind::List, QStringList{QString()}},
        {"cbUseThread_Checked", SettingKind::Boolean, false},
        {"cbBadRecords_Checked", SettingKind::Boolean, true},
        {"cbStyle_ItemIndex", SettingKind::Integer, 3},
        {"SMTPPort_Value", SettingKind::Number, 25.0},
        {"edSenderName_Text", SettingKind::Text, QStringLiteral("Orrin Pipeline Processor User")},
        {"edRecipientName_Text", SettingKind::Text,
         QStringLiteral("Orrin Pipeline Processor User")},
        {"SMTPToEdt_Text", SettingKind::Text, kPlaceholderAddress},
        {"LogDir_Text", SettingKind::Text, QString()},
        {"SMTPServerTypeEd_ItemIndex", SettingKind::Integer, 0},
    };
    for (const auto& s : samples) {
        // Searches in upper case, while the definition found must still carry the declared
        // spelling.
        const SettingDef* d = FindGeneralSetting(QString::fromLatin1(s.name).toUpper());
        // Has to stop the test, since the next lines dereference the pointer.
        ASSERT_NE(d, nullptr) << s.name;
        EXPECT_EQ(d->name, QString::fromLatin1(s.name));
        EXPECT_EQ(d->kind, s.kind) << s.name;
        EXPECT_EQ(d->defaultValue, s.value) << s.name;
    }
    // An unknown name gives a null pointer, which callers have to check for.
    EXPECT_EQ(FindGeneralSetting("FormVersion"), nullptr);
    ASSERT_EQ(RepositorySettingDefs().size(), 7u);
    EXPECT_EQ(RepositorySettingDefs()[0].defaultValue, QVariant(QStringLiteral("MS Access")));
}

// Pins the literal paths, since existing hives hold values under them. Indexes are written without
// leading zeros, as in VN12 and VV0.
TEST(SettingsTree, Paths) {
    EXPECT_EQ(AppPropPath(kLogDir_Text), "\\TAppPropDlgFrm\\LogDir_Text");
    EXPECT_EQ(RepositoryValuePath("Main", kDbType_Text), "\\Repository\\Main\\cbDbType_Text");
    EXPECT_EQ(VariableNamePath(12), "\\TAppPropDlgFrm\\Variables\\VN12");
    EXPECT_EQ(VariableValuePath(0), "\\TAppPropDlgFrm\\Variables\\VV0");
    EXPECT_EQ(kSettingsRoot, "SOFTWARE\\Norvale Systems\\Tessaly Pro");
}

}  // namespace
}  // namespace tly
