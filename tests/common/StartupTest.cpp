/*
 * Checks what the start-up leaves behind: application and computer name, reserved words, locale
 * texts and the documents folder. Tests that depend on the program's own file name, its
 * environment or a file beside it copy the probe into a temporary folder, run it as a separate
 * process and look for lines in its output. The others call the start-up in this process with
 * explicit options. Its values are shared by the whole process and stay until the next start-up
 * call, so each of these tests starts the tools before it reads them.
 */
#include "TlyError.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tly {
namespace {

// After a failed start-up the probe returns 1, with the error text in err and nothing in out.
struct ProbeResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a copy of the identity probe named `name` in `folder`.
ProbeResult RunProbeAs(const QString& folder, const QString& name, const QStringList& args = {}) {
    // The name and folder of the copy are part of the test: the application name comes from the
    // one, and the reserved-word file is looked for in the other.
    const QString copy = folder + "/" + name;
    // QFile::copy does not overwrite, so a copy left by an earlier call has to go first.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(QStringLiteral(IDENTITY_PROBE), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess process;
    process.start(copy, args);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The file is closed when the function returns, so the bytes are on disk before a probe starts. An
// ASSERT needs a function without a result; it ends this function but not the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(ApplicationName, FromFileNames) {
    // The folder goes first, then each .exe at the end in any case, so a.exe.exe gives a, and last
    // "32" is appended. A name without .exe gets the suffix as well.
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"TslyFtpWatch.exe", "TslyFtpWatch32"},
        {"X.EXE", "X32"},
        {"a.exe.exe", "a32"},
        {"tslycontrol", "tslycontrol32"},
        {"/usr/lib/tessaly/tslyhttpwatch", "tslyhttpwatch32"},
        {"Mixed.ExE", "Mixed32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationNameFromFileName(c.file), QString(c.expected)) << c.file;
    }
}

TEST(ApplicationName, ProgramCopiedUnderAnotherName) {
    QTemporaryDir dir;
    const ProbeResult r = RunProbeAs(dir.path(), QStringLiteral("Foo.EXE"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ApplicationName=Foo32\n")) << r.out.toStdString();
}

// The name ends at the first dot and at 64 characters. If nothing is left, as for an empty name or
// ".local", the result is "Unknown".
TEST(ComputerName, FromHostNames) {
    EXPECT_EQ(ComputerNameFromHostName("build-7.example.org"), "build-7");
    EXPECT_EQ(ComputerNameFromHostName("plain"), "plain");
    EXPECT_EQ(ComputerNameFromHostName(""), "Unknown");
    EXPECT_EQ(ComputerNameFromHostName(".local"), "Unknown");
    const QString longName(70, QLatin1Char('h'));
    EXPECT_EQ(ComputerNameFromHostName(longName), QString(64, QLatin1Char('h')));
}

TEST(ComputerName, EnvironmentOverridesHostName) {
    QTemporaryDir dir;
    // The child process inherits the variable. It is removed right after the run so that later
    // tests do not see it. The value is cut at the dot like a host name.
    qputenv("TESSALY_COMPUTERNAME", "ci-node.example");
    const ProbeResult r = RunProbeAs(dir.path(), QStringLiteral("probe"));
    qunsetenv("TESSALY_COMPUTERNAME");
    EXPECT_TRUE(r.out.contains("ComputerName=ci-node\n")) << r.out.toStdString();
}

// A missing word file is a normal start: the exit code is 0 and no word is reserved.
TEST(ReservedWords, NoFileGivesNoWords) {
    QTemporaryDir dir;
    const ProbeResult r = RunProbeAs(dir.path(), "probe", {"select", "order"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ReservedWords=0\n"));
    EXPECT_TRUE(r.out.contains("IsReservedWord(select)=0\n"));
}

TEST(ReservedWords, Utf16FileWithByteOrderMark) {
    QTemporaryDir dir;
    // The length is given because these bytes are no ordinary text. The words follow in the
    // machine's own byte order, which agrees with the FF FE mark on little-endian hardware. Each
    // unit takes two bytes, so 14 units add 28.
    QByteArray bytes("\xFF\xFE", 2);
    const QString words = QStringLiteral("select\r\nfrom\r\n");
    bytes.append(reinterpret_cast<const char*>(words.utf16()), words.size() * 2);
    WriteFile(dir.filePath("sql_reserved_words.txt"), bytes);
    // The file holds the words in lower case, so the three spellings show that case does not
    // count. The line end after the last word must not add a third word.
    const ProbeResult r = RunProbeAs(dir.path(), "probe", {"SELECT", "Select", "select", "table"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ReservedWords=2\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("IsReservedWord(SELECT)=1\n"));
    EXPECT_TRUE(r.out.contains("IsReservedWord(Select)=1\n"));
    EXPECT_TRUE(r.out.contains("IsReservedWord(select)=1\n"));
    EXPECT_TRUE(r.out.contains("IsReservedWord(table)=0\n"));
}

// Without a mark the file is read byte by byte, and LF alone separates the words.
TEST(ReservedWords, AnsiFileWithoutByteOrderMark) {
    QTemporaryDir dir;
    WriteFile(dir.filePath("sql_reserved_words.txt"), "group\nuser\n");
    const ProbeResult r = RunProbeAs(dir.path(), "probe", {"GROUP", "User", "name"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ReservedWords=2\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("IsReservedWord(GROUP)=1\n"));
    EXPECT_TRUE(r.out.contains("IsReservedWord(User)=1\n"));
    EXPECT_TRUE(r.out.contains("IsReservedWord(name)=0\n"));
}

// Unlike a missing file, one that exists but cannot be read ends the start-up, and the message
// names it.
TEST(ReservedWords, UnreadableFileStopsStartup) {
    QTemporaryDir dir;
    // A folder in the file's place cannot be read, even by root.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sql_reserved_words.txt"));
    ProbeResult r = RunProbeAs(dir.path(), "probe");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("sql_reserved_words.txt")) << r.err.toStdString();

    // Root may read a file whatever its permissions, so this half would fail for root.
    if (geteuid() != 0) {
        QTemporaryDir dir2;
        const QString file = dir2.filePath("sql_reserved_words.txt");
        WriteFile(file, "select\n");
        QFile::setPermissions(file, QFileDevice::Permissions{});
        r = RunProbeAs(dir2.path(), "probe");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains("sql_reserved_words.txt")) << r.err.toStdString();
    }
}

// Starts the tools inside the test process. The program folder does not exist, so no reserved-word
// file is found there, and the computer name does not depend on the machine.
class StartedTools : public ::testing::Test {
protected:
    void Start(const QString& documents) {
        StartupOptions options;
        options.programPath = QStringLiteral("/nonexistent/folder/tslytest");
        options.commonDocumentsDir = documents;
        options.computerName = QStringLiteral("testhost");
        StartupTlyTools(options);
    }
};

// The slash at the end of the configured folder is dropped, so the tag followed by \file.txt gives
// /srv/docs\file.txt. Each tag in the text is replaced, but its case must match. One quote is
// taken from each end, independently of the other end: ""x"" becomes "x".
TEST_F(StartedTools, ExpandPathTable) {
    Start(QStringLiteral("/srv/docs/"));
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"<CommonDocumentsDir>\\file.txt\"", "/srv/docs\\file.txt"},
        {"<CommonDocumentsDir>/a;<CommonDocumentsDir>/b", "/srv/docs/a;/srv/docs/b"},
        {"<commondocumentsdir>/a", "<commondocumentsdir>/a"},
        {"\"only-start", "only-start"},
        {"only-end\"", "only-end"},
        {"\"\"x\"\"", "\"x\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandPath(c.in), QString(c.out)) << c.in;
    }
    EXPECT_EQ(SpecialFolderPath(CSIDL_COMMON_DOCUMENTS), "/srv/docs");
    EXPECT_EQ(SpecialFolderPath(5), "");
}

// Without a configured folder the tag is replaced by nothing, and the text around it stays.
TEST_F(StartedTools, NoDocumentsFolderConfigured) {
    Start(QString());
    EXPECT_EQ(ExpandPath("\"<CommonDocumentsDir>\\file.txt\""), "\\file.txt");
    EXPECT_EQ(ExpandCommonDocumentsDir("x<CommonDocumentsDir>y"), "xy");
}

TEST_F(StartedTools, IdentityValues) {
    Start(QStringLiteral("/d"));
    EXPECT_EQ(ComputerName(), "testhost");
    EXPECT_EQ(ApplicationName(), "tslytest32");
    EXPECT_EQ(ProgramFolder(), "/nonexistent/folder");
    EXPECT_TRUE(ReservedWords().isEmpty());
    EXPECT_FALSE(IsReservedWord("select"));
    // The value depends on the account that runs the tests, so nothing more than its presence can
    // be checked.
    EXPECT_FALSE(OSUserName().isEmpty());
    EXPECT_EQ(PlatformSuffix(), " (32bit)");
    EXPECT_TRUE(SqlServerList().isEmpty());
}

// The start-up changes the given locale: the PM text gets a capital first letter, the AM text
// stays, and the month names become upper case, with ä turning into Ä. The names count from 0, so
// index 2 is the third month.
TEST_F(StartedTools, LocaleValuesAreMadeReady) {
    StartupOptions options;
    options.programPath = QStringLiteral("/nonexistent/tslytest");
    TLocaleSettings locale;
    locale.TimeAMString = "vorm.";
    locale.TimePMString = "nachm.";
    locale.TimeSeparator = ":";
    locale.LongMonthNames = {"januar", "februar", "märz",      "april",   "mai",      "juni",
                             "juli",   "august",  "september", "oktober", "november", "dezember"};
    options.locale = locale;
    StartupTlyTools(options);
    EXPECT_EQ(LocaleSettings().TimePMString, "Nachm.");
    EXPECT_EQ(LocaleSettings().TimeAMString, "vorm.");
    EXPECT_EQ(LocaleSettings().LongMonthNames[2], QString::fromUtf8("MÄRZ"));
    EXPECT_EQ(LocaleSettings().LongMonthNames[11], "DEZEMBER");
}

// Each call uses up a number, so two calls in a row give different names.
TEST_F(StartedTools, BdeAliasNamesCountFromOne) {
    Start(QStringLiteral("/d"));
    EXPECT_EQ(NextBDEAliasName(), "BDE1");
    EXPECT_EQ(NextBDEAliasName(), "BDE2");
}

// The texts hold named placeholders, so whoever runs a statement must bind the values. The second
// one is checked in pieces, which leaves the order of its conditions open.
TEST(NodeStatements, CarryParametersNotValues) {
    EXPECT_EQ(NodesSelectSQL(), "SELECT * FROM NODES WHERE NODE_NAME = :NODE_NAME");
    const QString status = NodeStatusSelectSQL();
    EXPECT_TRUE(status.startsWith("SELECT * FROM NODE_STATUS WHERE"));
    EXPECT_TRUE(status.contains("NODE_NAME = :NODE_NAME"));
    EXPECT_TRUE(status.contains("APPLICATION_NAME = :APPLICATION_NAME"));
    EXPECT_TRUE(status.contains("APPLICATION_PLATFORM = :APPLICATION_PLATFORM"));
}

}  // namespace
}  // namespace tly
