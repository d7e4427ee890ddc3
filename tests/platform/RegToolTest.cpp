// The tslyreg command against a private hive.
#include "PlatformTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tly {
namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

class RegToolTest : public ::testing::Test {
  protected:
    Result Run(const QStringList& args, const QString& hive = {}) {
        QProcess process;
        process.start(QStringLiteral(TSLYREG),
                      QStringList{"--hive", hive.isEmpty() ? Hive() : hive} + args);
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QString Hive() const { return dir_.filePath("hklm.reg"); }
    const QString kKey = "SOFTWARE\\Norvale Systems\\Tessaly Pro\\TAppPropDlgFrm";
    QTemporaryDir dir_;
};

TEST_F(RegToolTest, SetAndGetEachKind) {
    const struct {
        const char* type;
        const char* name;
        const char* value;
        const char* shown;
    } cases[] = {
        {"text", "LogDir_Text", "/var/log/tessaly", "/var/log/tessaly"},
        {"boolean", "cbABD_Checked", "yes", "TRUE"},
        {"integer", "cbStyle_ItemIndex", "-2", "-2"},
        {"dword", "Flags", "0x10", "16"},
        {"number", "SMTPPort_Value", "25", "hex:00,00,00,00,00,00,00,c8,03,40"},
        {"binary", "Raw", "01,ff", "hex:01,ff"},
    };
    for (const auto& c : cases) {
        const QString path = kKey + "\\" + c.name;
        const Result set = Run({"set", "--type", c.type, path, c.value});
        EXPECT_EQ(set.code, 0) << c.name << set.err.toStdString();
        const Result get = Run({"get", QString(path).toUpper()});
        EXPECT_EQ(get.code, 0) << c.name;
        EXPECT_EQ(get.out, QString::fromLatin1(c.shown) + "\n") << c.name;
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(Hive()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0002, 0u);
}

TEST_F(RegToolTest, ListHidesPasswordsAndShowsKeys) {
    Run({"set", kKey + "\\SMTPPasswordEdt_Text", "secret"});
    Run({"set", kKey + "\\Variables\\VN0", "user"});
    const Result list = Run({"list", kKey});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out, "Variables\\\n\"SMTPPasswordEdt_Text\"=<hidden>\n");
    EXPECT_EQ(Run({"get", kKey + "\\SMTPPasswordEdt_Text"}).out, "secret\n");
}

TEST_F(RegToolTest, ExportThenImportRebuildsTheTree) {
    Run({"set", kKey + "\\LogDir_Text", "C:\\Logs \"x\""});
    Run({"set", "--type", "number", kKey + "\\SMTPPort_Value", "587"});
    Run({"set", "SOFTWARE\\Norvale Systems\\Tessaly Pro\\Repository\\Main\\cbDbType_Text",
         "MySql"});
    Run({"set", "SOFTWARE\\Elsewhere\\v", "not exported"});
    const QString file = dir_.filePath("export.reg");
    ASSERT_EQ(Run({"export", "SOFTWARE\\Norvale Systems\\Tessaly Pro", "--output", file}).code, 0);
    const QString fresh = dir_.filePath("fresh.reg");
    ASSERT_EQ(Run({"import", file}, fresh).code, 0);
    EXPECT_EQ(Run({"get", kKey + "\\LogDir_Text"}, fresh).out, "C:\\Logs \"x\"\n");
    EXPECT_EQ(Run({"get", kKey + "\\SMTPPort_Value"}, fresh).out,
              Run({"get", kKey + "\\SMTPPort_Value"}).out);
    EXPECT_EQ(Run({"get", "SOFTWARE\\Elsewhere\\v"}, fresh).code, 1);
    EXPECT_EQ(Run({"export", "SOFTWARE\\Norvale Systems\\Tessaly Pro"}, fresh).out,
              QString::fromUtf8(test::ReadBytes(file)));
}

TEST_F(RegToolTest, DeleteValueAndKey) {
    Run({"set", kKey + "\\a", "1"});
    Run({"set", kKey + "\\Sub\\b", "2"});
    EXPECT_EQ(Run({"delete", kKey + "\\a"}).code, 0);
    EXPECT_EQ(Run({"get", kKey + "\\a"}).code, 1);
    EXPECT_EQ(Run({"delete", kKey + "\\Sub"}).code, 1);  // a key needs --key
    EXPECT_EQ(Run({"delete", "--key", kKey + "\\sub"}).code, 0);
    EXPECT_EQ(Run({"get", kKey + "\\Sub\\b"}).code, 1);
}

TEST_F(RegToolTest, BadUsageAndBadHive) {
    const struct {
        QStringList args;
        int code;
        const char* message;
    } cases[] = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"get"}, 2, "wrong number of arguments"},
        {{"set", "--type", "integer", "A\\b", "twelve"}, 2, "does not fit"},
        {{"set", "--type", "colour", "A\\b", "red"}, 2, "unknown value kind"},
        {{"get", "A\\missing"}, 1, "does not exist"},
        {{"import", "/nonexistent/file.reg"}, 1, "cannot read"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    Run({"set", "A\\b", "1"});
    ASSERT_EQ(::chmod(QFile::encodeName(Hive()).constData(), 0666), 0);
    const Result refused = Run({"get", "A\\b"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("writable by every user")) << refused.err.toStdString();
}

}  // namespace
}  // namespace tly
