// The tslyreg command against a private hive.
#include "PlatformTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tly {
namespace {

// Each test runs the tslyreg program as a child process and judges it by its exit code and its
// output. Run puts the hive option in front of the arguments, by default with a file in the
// temporary folder, and that file is all that successive calls share: what one call sets, a later
// one reads back. Exit code 0 means done, 1 an operation that could not be carried out and 2 a
// faulty command line. The export tests also look at the written file itself, its mode and its
// bytes.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

class RegToolTest : public ::testing::Test {
  protected:
    // The input channel is closed even when there is no input, so a command that reads standard
    // input sees its end at once and does not hang until the 30 second limit.
    Result Run(const QStringList& args, const QString& hive = {}, const QByteArray& input = {}) {
        QProcess process;
        process.start(QStringLiteral(TSLYREG),
                      QStringList{"--hive", hive.isEmpty() ? Hive() : hive} + args);
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QString Hive() const { return dir_.filePath("hklm.reg"); }
    const QString kKey = "SOFTWARE\\Norvale Systems\\Tessaly Pro\\TAppPropDlgFrm";
    QTemporaryDir dir_;
};

TEST_F(RegToolTest, SetAndGetEachKind) {
    // What get prints follows the stored kind, not the text that was given: yes comes back as
    // TRUE, 0x10 as 16, and a number as its ten stored bytes in hex.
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
        // Read back with the whole path in capitals, so key and value names must be found without
        // regard to case.
        const Result get = Run({"get", QString(path).toUpper()});
        EXPECT_EQ(get.code, 0) << c.name;
        EXPECT_EQ(get.out, QString::fromLatin1(c.shown) + "\n") << c.name;
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(Hive()).constData(), &info), 0);
    // 0002 is the write bit for other users. The tool refuses a hive that has it, so it must not
    // create one that way.
    EXPECT_EQ(info.st_mode & 0002, 0u);
}

// A value from the first line of standard input (a password out of the
// process list): its line end is not part of it, and no input is an error.
TEST_F(RegToolTest, SetTakesTheValueFromStandardInput) {
    const QString path =
        "SOFTWARE\\Norvale Systems\\Tessaly Pro\\Repository\\Shared\\"
        "tdPasswordEdt_Text";
    // Only the line end is removed, LF or CR LF. Quotes, semicolons, backslashes and spaces stay
    // as typed, and a second line is ignored. An empty line is a value, the empty text, unlike no
    // input at all.
    const struct {
        const char* name;
        QByteArray input;
        const char* stored;
    } cases[] = {
        {"line", "p;w \"x\" \\ y\nsecond line\n", "p;w \"x\" \\ y"},
        {"CR LF", "secret\r\n", "secret"},
        {"no line end", "secret", "secret"},
        {"empty line", "\n", ""},
        {"UTF-8", "gr\xc3\xbc\xc3\x9f\n", "gr\xc3\xbc\xc3\x9f"},
    };
    for (const auto& c : cases) {
        const Result set = Run({"set", "--stdin", path}, {}, c.input);
        EXPECT_EQ(set.code, 0) << c.name << set.err.toStdString();
        EXPECT_EQ(Run({"get", path}).out, QString::fromUtf8(c.stored) + "\n") << c.name;
    }
    // The value kind applies to standard input too: the line "7" is converted to a dword.
    const Result dword = Run({"set", "--type", "dword", "--stdin", kKey + "\\Flags"}, {}, "7\n");
    EXPECT_EQ(dword.code, 0) << dword.err.toStdString();
    EXPECT_EQ(Run({"get", kKey + "\\Flags"}).out, "7\n");

    // Run closes the channel without writing, so the command finds no line. The value stored by
    // the last case above must survive the failure.
    const Result none = Run({"set", "--stdin", path});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "tslyreg: no value on standard input\n");
    EXPECT_EQ(Run({"get", path}).out, "gr\xc3\xbc\xc3\x9f\n") << "left as it was";
    // With --stdin the value is never an argument.
    EXPECT_EQ(Run({"set", "--stdin", path, "argument"}, {}, "x\n").code, 2);
}

TEST_F(RegToolTest, ListHidesPasswordsAndShowsKeys) {
    Run({"set", kKey + "\\SMTPPasswordEdt_Text", "secret"});
    Run({"set", kKey + "\\Variables\\VN0", "user"});
    const Result list = Run({"list", kKey});
    EXPECT_EQ(list.code, 0);
    // Subkeys come first, marked by a trailing backslash, and their contents are not listed: VN0
    // does not appear. The password is hidden in the list only; get still prints it.
    EXPECT_EQ(list.out, "Variables\\\n\"SMTPPasswordEdt_Text\"=<hidden>\n");
    EXPECT_EQ(Run({"get", kKey + "\\SMTPPasswordEdt_Text"}).out, "secret\n");
}

TEST_F(RegToolTest, ListHidesPasswordsInsideConnectionStrings) {
    const QString lines =
        "SOFTWARE\\Norvale Systems\\Tessaly Pro\\Repository\\Main\\"
        "mOleDbConnection_Lines";
    const struct {
        const char* item;
        const char* stored;
        const char* listed;
    } cases[] = {
        {"Item0", "Provider=MSDASQL.1;Password=s3cret;User ID=sa",
         "Provider=MSDASQL.1;Password=;User ID=sa"},
        {"Item1", "DRIVER={x};PWD={s3;cret}}};UID=u", "DRIVER={x};PWD=;UID=u"},
        {"Item2", "Data Source=db;password = \"s3cret\"", "Data Source=db;password ="},
        {"Item3", "Persist Security Info=False", "Persist Security Info=False"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Run({"set", lines + "\\" + c.item, c.stored}).code, 0);
    }
    const Result list = Run({"list", lines});
    EXPECT_EQ(list.code, 0);
    // All the secrets begin with s3, so this also catches one that was cut off in part, for
    // example at the semicolon in Item1.
    EXPECT_FALSE(list.out.contains("s3")) << list.out.toStdString();
    const QString exported = Run({"export", lines}).out;
    for (const auto& c : cases) {
        EXPECT_TRUE(list.out.contains(QString("\"%1\"=\"%2\"\n").arg(c.item, c.listed)))
            << list.out.toStdString();
        // get and export give administrators the whole text.
        EXPECT_EQ(Run({"get", lines + "\\" + c.item}).out, QString::fromUtf8(c.stored) + "\n");
        // Export writes a quote as \", so the expected text is escaped the same way before the
        // search.
        EXPECT_TRUE(exported.contains(QString::fromUtf8(c.stored).replace("\"", "\\\"")))
            << exported.toStdString();
    }
}

TEST_F(RegToolTest, ExportFileHasItsModeBeforeThePasswordsAreInIt) {
    // Enough values that the export passes the file size limit below, which
    // stops the command in the middle of writing.
    for (int i = 0; i < 40; ++i) {
        Run({"set", QString("%1\\SMTPPasswordEdt_Text%2").arg(kKey).arg(i),
             "secret-password-number-" + QString::number(i)});
    }
    const QString existing = dir_.filePath("existing.reg");
    // The second target exists already and is open to everyone, so the export must narrow the mode
    // of an old file as well as choose that of a new one.
    test::WriteBytes(existing, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0666), 0);
    for (const QString& file : {dir_.filePath("new.reg"), existing}) {
        QProcess process;
        // umask 0 leaves the mode wholly to the tool. The file size limit of one 1024-byte block
        // ends the process by a signal in mid-write, and the core limit keeps that from leaving a
        // core file. The second "bash" only fills $0, so "$@" starts at the program.
        process.start(
            "bash", {"-c", "umask 0; ulimit -c 0; ulimit -f 1; exec \"$@\"", "bash",
                     QStringLiteral(TSLYREG), "--hive", Hive(), "export", kKey, "--output", file});
        ASSERT_TRUE(process.waitForFinished(30000));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
        EXPECT_GT(info.st_size, 0) << file.toStdString();
        EXPECT_LT(info.st_size, 2048) << "the export was not cut short";
        // The process had no chance to tidy up after the signal, so the mode found here was in
        // place before the content was written: owner read and write, group read.
        EXPECT_EQ(info.st_mode & 07777, 0640u) << file.toStdString();
    }
    // A whole export under a wide umask gets the same mode.
    QProcess process;
    const QString whole = dir_.filePath("whole.reg");
    process.start("bash", {"-c", "umask 0; exec \"$@\"", "bash", QStringLiteral(TSLYREG), "--hive",
                           Hive(), "export", kKey, "--output", whole});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    // Number 39 is the last one the loop stored.
    EXPECT_TRUE(test::ReadBytes(whole).contains("secret-password-number-39"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(whole).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(RegToolTest, ExportThenImportRebuildsTheTree) {
    Run({"set", kKey + "\\LogDir_Text", "C:\\Logs \"x\""});
    Run({"set", "--type", "number", kKey + "\\SMTPPort_Value", "587"});
    Run({"set", "SOFTWARE\\Norvale Systems\\Tessaly Pro\\Repository\\Main\\cbDbType_Text",
         "MySql"});
    // Lies outside the exported key; reading it from the fresh hive further down must fail.
    Run({"set", "SOFTWARE\\Elsewhere\\v", "not exported"});
    const QString file = dir_.filePath("export.reg");
    ASSERT_EQ(Run({"export", "SOFTWARE\\Norvale Systems\\Tessaly Pro", "--output", file}).code, 0);
    const QString fresh = dir_.filePath("fresh.reg");
    ASSERT_EQ(Run({"import", file}, fresh).code, 0);
    EXPECT_EQ(Run({"get", kKey + "\\LogDir_Text"}, fresh).out, "C:\\Logs \"x\"\n");
    EXPECT_EQ(Run({"get", kKey + "\\SMTPPort_Value"}, fresh).out,
              Run({"get", kKey + "\\SMTPPort_Value"}).out);
    EXPECT_EQ(Run({"get", "SOFTWARE\\Elsewhere\\v"}, fresh).code, 1);
    // Exporting the rebuilt tree must give the same text as the first file, which covers order and
    // escaping as well as the values checked one by one above.
    EXPECT_EQ(Run({"export", "SOFTWARE\\Norvale Systems\\Tessaly Pro"}, fresh).out,
              QString::fromUtf8(test::ReadBytes(file)));
}

TEST_F(RegToolTest, DeleteValueAndKey) {
    Run({"set", kKey + "\\a", "1"});
    Run({"set", kKey + "\\Sub\\b", "2"});
    EXPECT_EQ(Run({"delete", kKey + "\\a"}).code, 0);
    EXPECT_EQ(Run({"get", kKey + "\\a"}).code, 1);
    EXPECT_EQ(Run({"delete", kKey + "\\Sub"}).code, 1);  // a key needs --key
    // The key is found in other case, and its value b goes with it.
    EXPECT_EQ(Run({"delete", "--key", kKey + "\\sub"}).code, 0);
    EXPECT_EQ(Run({"get", kKey + "\\Sub\\b"}).code, 1);
}

TEST_F(RegToolTest, BadUsageAndBadHive) {
    // Code 2 covers arguments that can be judged without the hive, including a value that does not
    // fit its kind. Code 1 covers well-formed commands that fail on a path or a file. A path with
    // ".." is refused for reading as well as for writing.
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
        {{"set", "SOFTWARE\\..\\..\\X", "1"}, 1, "outside the settings root"},
        {{"get", "..\\X"}, 1, "outside the settings root"},
        {{"export", "--output", "/nonexistent/dir/x.reg"}, 1, "cannot write"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    // The hive has to exist before its mode can be opened up. After that even a plain read is
    // refused.
    Run({"set", "A\\b", "1"});
    ASSERT_EQ(::chmod(QFile::encodeName(Hive()).constData(), 0666), 0);
    const Result refused = Run({"get", "A\\b"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("writable by every user")) << refused.err.toStdString();
}

}  // namespace
}  // namespace tly
