/*
 * Tests the settings store against a real hive file in a temporary folder: how values are
 * converted, how paths find keys, how lists are kept, and what happens to the file when something
 * fails. Tests write through a store and look at the result through a reader, through the parsed
 * hive or as raw bytes. The failure tests compare the bytes before and after, because a refused
 * write must leave the file as it was. Stores opened on the same path share their values only
 * through that file.
 */
#include "HiveFormat.h"
#include "PlatformTestSupport.h"
#include "SettingsReaders.h"
#include "SettingsStore.h"
#include "SettingsTree.h"
#include "TlyError.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tly {
namespace {

using test::ReadBytes;

class SettingsStoreTest : public ::testing::Test {
  protected:
    // The folders "etc/tessaly" do not exist at first, so the first write also has to create them.
    QString HivePath() const { return dir_.filePath("etc/tessaly/hklm.reg"); }
    SettingsStore Store() const { return SettingsStore(HivePath(), settings::kSettingsRoot); }
    // The raw value at a path from the hive root.
    const HiveValue* Raw(const HiveKey& root, const QStringList& keys, const QString& name) {
        const HiveKey* key = root.FindPath(keys);
        return key == nullptr ? nullptr : key->FindValue(name);
    }
    QTemporaryDir dir_;
};

// Whole words and the letters Y and N count in any case, and any integer other than 0 is true.
// Everything else falls back to the caller's default, including a lone "T" and 99999999999, which
// does not fit into 32 bits.
TEST_F(SettingsStoreTest, BooleanWordsAreReadAsTheSettingsRead) {
    SettingsStore store = Store();
    const struct {
        const char* stored;
        std::optional<bool> expected;  // nothing: the reader's default
    } cases[] = {
        {"TRUE", true},
        {"true", true},
        {"tRuE", true},
        {"yes", true},
        {"YES", true},
        {"Y", true},
        {"y", true},
        {"FALSE", false},
        {"False", false},
        {"no", false},
        {"nO", false},
        {"N", false},
        {"n", false},
        {"1", true},
        {"0", false},
        {"-3", true},
        {"maybe", std::nullopt},
        {"MaYbE", std::nullopt},
        {"", std::nullopt},
        {"T", std::nullopt},
        {"99999999999", std::nullopt},
    };
    store.Batch([&](SettingsWriter& w) {
        int i = 0;
        for (const auto& c : cases) {
            w.WriteString(QStringLiteral("\\Bool\\v%1").arg(i++), QString::fromLatin1(c.stored));
        }
    });
    const auto snapshot = store.Read();
    int i = 0;
    for (const auto& c : cases) {
        const QString path = QStringLiteral("\\Bool\\v%1").arg(i++);
        // Each text is read with both defaults. One that is understood gives the same answer
        // twice, while "maybe" has to follow the default and gives true, then false.
        EXPECT_EQ(snapshot->ReadBoolean(path, true), c.expected.value_or(true)) << c.stored;
        EXPECT_EQ(snapshot->ReadBoolean(path, false), c.expected.value_or(false)) << c.stored;
    }
    EXPECT_TRUE(snapshot->ReadBoolean("\\Bool\\missing", true));
    EXPECT_FALSE(snapshot->ReadBoolean("\\Bool\\missing", false));
}

TEST_F(SettingsStoreTest, BooleansAreWrittenAsTrueAndFalse) {
    SettingsStore store = Store();
    store.WriteBoolean("\\TAppPropDlgFrm\\cbABD_Checked", true);
    store.WriteBoolean("\\TAppPropDlgFrm\\cbUseThread_Checked", false);
    // Read back as text, because the stored spelling matters to other readers of the hive and
    // ReadBoolean would accept several.
    EXPECT_EQ(store.ReadString("\\TAppPropDlgFrm\\cbABD_Checked"), "TRUE");
    EXPECT_EQ(store.ReadString("\\TAppPropDlgFrm\\cbUseThread_Checked"), "FALSE");
}

TEST_F(SettingsStoreTest, PathsFindKeysIgnoringCaseAndKeepTheWrittenNames) {
    SettingsStore store = Store();
    store.WriteString("\\Repository\\Main\\cbDbType_Text", "PostgreSQL");
    EXPECT_EQ(store.ReadString("repository\\MAIN\\CBDBTYPE_TEXT"), "PostgreSQL");
    // The part x is cancelled by "..", and the dot and the doubled backslash disappear, which
    // leaves the same path as above.
    EXPECT_EQ(store.ReadString("\\x\\..\\Repository\\.\\Main\\\\cbDbType_Text"), "PostgreSQL");
    // Writing in another case must replace the existing value under its existing names and not add
    // a second key.
    store.WriteString("REPOSITORY\\main\\cbdbtype_text", "MySql");
    const QByteArray text = ReadBytes(HivePath());
    EXPECT_TRUE(
        text.contains("[SOFTWARE\\Norvale Systems\\Tessaly Pro\\Repository\\Main]\n"
                      "\"cbDbType_Text\"=\"MySql\"\n"))
        << text.toStdString();
    // This search is case-sensitive, so a second key in the new spelling would be found.
    EXPECT_FALSE(text.contains("REPOSITORY"));
}

TEST_F(SettingsStoreTest, DotDotReachesOnlyTheExpressionEditorKeyOutsideTheRoot) {
    SettingsStore store = Store();
    store.WriteString(settings::ExpressionEditorPath(settings::kNormPos), "1,2,3,4");
    // Loads the hive directly, because the key lies beside the store's root and the check should
    // not rely on the store's own path handling.
    const auto root = SettingsHive(HivePath()).Load();
    const HiveValue* v = Raw(*root, {"SOFTWARE", "Norvale Systems", "ee"}, "NormPos");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::get<QString>(v->data), "1,2,3,4");
    const QByteArray before = ReadBytes(HivePath());
    // The first two paths climb above the root's ancestors, and the third stops at a neighbour
    // other than "ee". Reading, writing and deleting all have to refuse them.
    for (const char* path :
         {"..\\..\\..\\..\\..\\top", "\\Repository\\..\\..\\..\\..\\..\\top", "..\\Other\\top"}) {
        EXPECT_THROW(store.WriteString(path, "t"), TlyError) << path;
        EXPECT_THROW(store.ReadString(path), TlyError) << path;
        EXPECT_THROW(store.Batch([&](SettingsWriter& w) { w.DeleteKey(path); }), TlyError);
    }
    EXPECT_EQ(ReadBytes(HivePath()), before);
}

TEST_F(SettingsStoreTest, IntegersNumbersAndTheirKinds) {
    SettingsStore store = Store();
    store.Batch([](SettingsWriter& w) {
        w.WriteInteger("\\TAppPropDlgFrm\\cbStyle_ItemIndex", -1);
        w.WriteFloat("\\TAppPropDlgFrm\\SMTPPort_Value", 25);
        w.WriteString("\\TAppPropDlgFrm\\text", "12");
    });
    const auto snapshot = store.Read();
    // A stored -1 is returned as it is and not taken for a missing value, which would have given
    // 3.
    EXPECT_EQ(snapshot->ReadInteger("\\TAppPropDlgFrm\\cbStyle_ItemIndex", 3), -1);
    EXPECT_EQ(snapshot->ReadInteger("\\TAppPropDlgFrm\\missing", 3), 3);
    EXPECT_EQ(snapshot->ReadFloat("\\TAppPropDlgFrm\\SMTPPort_Value", 0), 25.0);
    EXPECT_EQ(snapshot->ReadFloat("\\TAppPropDlgFrm\\missing", 587), 587.0);
    // Pins the stored form: a float is kept as raw bytes and not as text, so a change of encoding
    // would show up here even if reading and writing still agreed.
    EXPECT_TRUE(
        ReadBytes(HivePath()).contains("\"SMTPPort_Value\"=hex:00,00,00,00,00,00,00,c8,03,40"));
    // A value of another kind is a settings error, never a silent default.
    EXPECT_THROW(snapshot->ReadFloat("\\TAppPropDlgFrm\\text", 0), TlyError);
    EXPECT_THROW(snapshot->ReadFloat("\\TAppPropDlgFrm\\cbStyle_ItemIndex", 0), TlyError);
    // Even the text "12", which looks like a number, is not converted.
    EXPECT_THROW(snapshot->ReadInteger("\\TAppPropDlgFrm\\text", 0), TlyError);
    EXPECT_THROW(snapshot->ReadString("\\TAppPropDlgFrm\\cbStyle_ItemIndex"), TlyError);
    EXPECT_THROW(snapshot->ReadBoolean("\\TAppPropDlgFrm\\SMTPPort_Value", true), TlyError);
}

// Shortening a list from five items to two has to remove Item2 to Item4, or stale items would stay
// in the hive. Other values under the same key are not the list's to remove.
TEST_F(SettingsStoreTest, ShorterListLeavesExactlyItsItems) {
    SettingsStore store = Store();
    const QString list = "\\TAppPropDlgFrm\\cbRepList_Items";
    store.WriteStringList(list, {"a", "b", "c", "d", "e"});
    store.WriteString(list + "\\Other", "kept");
    store.WriteStringList(list, {"x", "y"});
    const auto snapshot = store.Read();
    QStringList names = snapshot->ReadValueNames(list);
    // Sorted because the order in which names are returned is not part of this check.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Count", "Item0", "Item1", "Other"}));
    EXPECT_EQ(snapshot->ReadInteger(list + "\\Count", -1), 2);
    EXPECT_EQ(snapshot->ReadStringList(list), (QStringList{"x", "y"}));
    EXPECT_EQ(snapshot->ReadStringList("\\TAppPropDlgFrm\\none", {"default"}),
              QStringList{"default"});
}

TEST_F(SettingsStoreTest, ListReadingToleratesMissingItems) {
    SettingsStore store = Store();
    // The count promises three items but only Item1 exists, so the result ends after it with two
    // entries.
    store.WriteInteger("\\L\\Count", 3);
    store.WriteString("\\L\\Item1", "middle");
    // A missing item before the last one that exists reads as empty; none is
    // made up after it.
    EXPECT_EQ(store.ReadStringList("\\L"), (QStringList{"", "middle"}));
    // An empty list is stored as a count without items. It therefore differs from a missing list,
    // and the default "d" is not used.
    store.WriteStringList("\\L", {});
    EXPECT_EQ(store.ReadStringList("\\L", {"d"}), QStringList{});
    EXPECT_EQ(store.Read()->ReadValueNames("\\L"), QStringList{"Count"});
}

// The count is only an upper limit. Reading must be bounded by the items present, since a loop up
// to 0x7FFFFFFF would run over two thousand million times.
TEST_F(SettingsStoreTest, HugeCountReadsOnlyTheItemsThatExist) {
    SettingsStore store = Store();
    store.Batch([](SettingsWriter& w) {
        w.WriteString("\\L\\Item0", "a");
        // Item names match in any case, but a leading zero as in Item03 or a trailing letter as in
        // Item4x makes a name something else.
        w.WriteString("\\L\\ITEM1", "b");
        w.WriteString("\\L\\Item03", "not an item name");
        w.WriteString("\\L\\Item4x", "not an item name");
    });
    const struct {
        std::uint32_t count;
        QStringList expected;
    } cases[] = {
        {0x7FFFFFFFu, {"a", "b"}}, {0x80000000u, {}},  // a negative count holds nothing
        {0xFFFFFFFFu, {}},         {1, {"a"}},        {2, {"a", "b"}}, {0, {}},
    };
    for (const auto& c : cases) {
        // Written as an unsigned value but read as signed, so 0x80000000 becomes a negative count
        // and gives an empty list.
        store.Batch([&](SettingsWriter& w) { w.WriteDWord("\\L\\Count", c.count); });
        EXPECT_EQ(store.ReadStringList("\\L"), c.expected) << c.count;
    }
    // The global variables' count, the same way.
    store.Batch([](SettingsWriter& w) {
        WriteGlobalVariables(w, {{"n0", "v0"}, {"n1", "v1"}});
        // Has to follow WriteGlobalVariables, which stores its own count of 2 and would overwrite
        // this one.
        w.WriteDWord("\\TAppPropDlgFrm\\Variables_Number", 0x7FFFFFFFu);
        // A variable exists if either half of it does, so this adds a third entry with an empty
        // name.
        w.WriteString(settings::VariableValuePath(2), "value without a name");
    });
    EXPECT_EQ(
        ReadGlobalVariables(*store.Read()),
        (std::vector<GlobalVariable>{{"n0", "v0"}, {"n1", "v1"}, {"", "value without a name"}}));
}

TEST_F(SettingsStoreTest, NewHiveIsCreatedWithMode0640) {
    // With the mask cleared, nothing but the store itself can account for the missing permission
    // bits. The old mask is restored straight after the write, as it applies to the whole process.
    const mode_t old = ::umask(0);
    Store().WriteString("\\a", "b");
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(HivePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // A later write keeps the mode that the administrator chose.
    ASSERT_EQ(::chmod(QFile::encodeName(HivePath()).constData(), 0600), 0);
    // Would bring back 0640 if the store gave each rewritten file its initial mode.
    Store().WriteString("\\a", "c");
    ASSERT_EQ(::stat(QFile::encodeName(HivePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The temporary file used for writing must not remain after a successful write.
    EXPECT_FALSE(QFileInfo::exists(SettingsHive(HivePath()).TemporaryPath()));
}

TEST_F(SettingsStoreTest, MissingHiveReadsDefaults) {
    EXPECT_EQ(Store().ReadString("\\TAppPropDlgFrm\\cbRepList_Text", "dflt"), "dflt");
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(QFileInfo::exists(HivePath()));
}

TEST_F(SettingsStoreTest, WorldWritableHiveIsRefused) {
    Store().WriteString("\\a", "b");
    // The last digit, 6, gives every other user read and write permission; the write bit is what
    // the store objects to.
    ASSERT_EQ(::chmod(QFile::encodeName(HivePath()).constData(), 0646), 0);
    const QByteArray before = ReadBytes(HivePath());
    // Catches the error by hand because its message is checked too: a hive refused for some other
    // reason should not pass.
    try {
        Store().ReadString("\\a");
        ADD_FAILURE() << "read a world-writable hive";
    } catch (const TlyError& e) {
        EXPECT_TRUE(e.message().contains("writable by every user")) << e.what();
    }
    EXPECT_THROW(Store().WriteString("\\a", "c"), TlyError);
    EXPECT_EQ(ReadBytes(HivePath()), before);
}

TEST_F(SettingsStoreTest, BatchThatThrowsLeavesTheHiveByteIdentical) {
    SettingsStore store = Store();
    store.WriteString("\\a", "b");
    const QByteArray before = ReadBytes(HivePath());
    // Both changes are made before the error, so the file can only stay the same if the batch
    // reaches it after the function has returned normally.
    EXPECT_THROW(store.Batch([](SettingsWriter& w) {
        w.WriteString("\\a", "changed");
        w.WriteString("\\new", "value");
        throw TlyError("stop");
    }),
                 TlyError);
    EXPECT_EQ(ReadBytes(HivePath()), before);
    // A name that no key can carry fails the whole batch too.
    EXPECT_THROW(store.Batch([](SettingsWriter& w) {
        // This change is valid by itself, but must be given up together with the key below, whose
        // name contains a line break.
        w.WriteString("\\a", "changed");
        w.WriteString("\\bad\nkey\\v", "x");
    }),
                 TlyError);
    EXPECT_EQ(ReadBytes(HivePath()), before);
}

TEST_F(SettingsStoreTest, FailedFileWriteLeavesTheHiveByteIdentical) {
    SettingsStore store = Store();
    store.WriteString("\\a", "b");
    const QByteArray before = ReadBytes(HivePath());
    // The temporary file cannot be created where a folder stands.
    ASSERT_TRUE(QDir().mkpath(SettingsHive(HivePath()).TemporaryPath()));
    EXPECT_THROW(store.WriteString("\\a", "changed"), TlyError);
    EXPECT_EQ(ReadBytes(HivePath()), before);
}

TEST_F(SettingsStoreTest, MalformedHiveIsNeitherReadNorOverwritten) {
    SettingsStore store = Store();
    store.WriteString("\\a", "b");
    // Adds a line whose quote is never closed, so that the hive no longer parses.
    QByteArray broken = ReadBytes(HivePath()) + "\"unclosed\n";
    test::WriteBytes(HivePath(), broken);
    EXPECT_THROW(store.ReadString("\\a"), TlyError);
    // A write has to fail as well, since replacing a hive that could not be read would lose its
    // other contents.
    EXPECT_THROW(store.WriteString("\\a", "c"), TlyError);
    EXPECT_EQ(ReadBytes(HivePath()), broken);
}

TEST_F(SettingsStoreTest, ProcessRootIsTakenByStoresCreatedLater) {
    EXPECT_EQ(SettingsRoot(), settings::kSettingsRoot);
    SetSettingsRoot("SOFTWARE\\Norvale Systems\\Other Product");
    SettingsStore other(HivePath());
    // Put back before the write, which proves that the store took its root when it was created. It
    // also restores the process-wide value for later tests.
    SetSettingsRoot(settings::kSettingsRoot);
    other.WriteString("\\v", "x");
    EXPECT_TRUE(ReadBytes(HivePath()).contains("[SOFTWARE\\Norvale Systems\\Other Product]"));
}

}  // namespace
}  // namespace tly
