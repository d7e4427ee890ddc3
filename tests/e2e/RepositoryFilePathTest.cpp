// The embedded repository under file paths that hold characters with a
// meaning in connection strings, or beyond ASCII: tslyreposetup creates it
// (or refuses the path, creating nothing), then a monitor service and the
// console work on that very file.
#include "ConsoleTestSupport.h"

#include "DbConnection.h"
#include "DbQuery.h"
#include "TestDatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace tly {
namespace {

using console::test::TConsoleSite;

// One parameter row of the suite. The label ends up in the test's name, where GoogleTest accepts
// only letters, digits and underscores, and it must differ from the other labels.
struct PathCase {
    const char* label;
    const char* name;  // the file name, UTF-8
    bool works;        // else refused with exit code 2
};

// In an ODBC connection string ";" ends a key=value pair, "=" splits key from value and braces
// quote a value, so a file name with one of them can be cut or misread. The last name needs UTF-8
// sequences of two and three bytes.
const PathCase kPaths[] = {
    {"Semicolon", "semi;colon.db", false},
    {"Braces", "br{ace}.db", true},
    {"Equals", "eq=ual.db", true},
    {"NonAscii", "Ж€ü.db", true},
};

// Polls every 20 ms for up to 90 seconds on a clock that changes of the system time do not move.
// The check after the loop still counts a condition that came true during the last sleep.
bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        QThread::msleep(20);
    }
    return condition();
}

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// curl -s -i with the arguments: the status line, headers and body.
QByteArray Curl(const QStringList& args) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                           QStringLiteral("60")} +
                   args);
    // Longer than curl's own limit of 60 seconds, so curl normally ends by itself first. The exit
    // code is not looked at: a failed request shows up as missing text in the returned answer.
    curl.waitForFinished(120000);
    return curl.readAllStandardOutput();
}

// Searches only the part before the blank line, so text in the body cannot match. Names compare
// without regard to case, the first match wins, and trimmed() drops the "\r" that splitting at
// "\n" leaves. A missing header gives an empty array.
QByteArray Header(const QByteArray& answer, const QByteArray& name) {
    for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ":")) {
            return line.mid(name.size() + 1).trimmed();
        }
    }
    return {};
}

class RepositoryFilePathTest : public ::testing::TestWithParam<PathCase> {
  protected:
    // Runs once, before the first case's fixture and its site_ are constructed, and so ahead of
    // every program start and ODBC connection here.
    static void SetUpTestSuite() { test::OdbcTestIni::Instance(); }

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(RepoFolder()));
        ASSERT_TRUE(QDir().mkpath(WorkFolder()));
        environment_ = site_.Environment();
        environment_.insert(QStringLiteral("TESSALY_TIMING_SCALE"), QStringLiteral("0.02"));
        environment_.insert(QStringLiteral("TESSALY_QUEUES"), site_.Folder() + "/queues");
        environment_.insert(QStringLiteral("TESSALY_COMPUTERNAME"), QStringLiteral("testhost"));
    }

    QString RepoFolder() const { return site_.Folder() + QStringLiteral("/repo"); }
    // The working folder of the programs: nothing may appear there.
    QString WorkFolder() const { return site_.Folder() + QStringLiteral("/work"); }
    QString Path() const {
        return RepoFolder() + QLatin1Char('/') + QString::fromUtf8(GetParam().name);
    }

    // Starts a program with the fixture's environment and working folder. The fixture owns the
    // process: callers must not delete the pointer, which stays valid until the fixture goes.
    // Changes to environment_ affect only later starts.
    QProcess* Program(const QString& path, const QStringList& args) {
        auto* process = new QProcess;
        processes_.emplace_back(process);
        process->setProcessEnvironment(environment_);
        process->setWorkingDirectory(WorkFolder());
        process->start(path, args);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Runs even when a fatal assertion left the test body early, so a service or console still up
    // at that point is killed and waited for.
    void TearDown() override {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    QString EventLogText() const {
        QFile file(site_.EventLogPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TConsoleSite site_;
    QProcessEnvironment environment_;
    // Declared after site_ and therefore destroyed before it, so the process objects are gone when
    // the site is torn down.
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_P(RepositoryFilePathTest, CreatedThenUsedByAServiceAndTheConsole) {
    const QString path = Path();
    QProcess* setup = Program(QStringLiteral(TSLYREPOSETUP_PROGRAM),
                              {"--type", "MS Access", "--file", path, "--create"});
    ASSERT_TRUE(setup->waitForFinished(120000));
    const QString err = QString::fromUtf8(setup->readAllStandardError());
    // A path cut or misread on its way to the database could turn into a relative file name, which
    // would land in this folder.
    EXPECT_TRUE(QDir(WorkFolder()).isEmpty()) << "a file was created in the working folder";
    const QStringList made = QDir(RepoFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    if (!GetParam().works) {
        EXPECT_EQ(setup->exitCode(), 2) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("\"--file\" holds \";\""))) << err.toStdString();
        EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString();
        return;
    }
    ASSERT_EQ(setup->exitCode(), 0) << err.toStdString();
    EXPECT_EQ(made, QStringList{QString::fromUtf8(GetParam().name)});
    struct stat info {};
    // The system call needs the name as bytes in the file system's encoding, hence encodeName()
    // for the non-ASCII case.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask removes the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A monitor service on the repository that the settings name.
    site_.WriteRepository(QStringLiteral("MS Access"), {}, {}, {}, path);
    DbConnection repository;
    // NoCreat=1 makes the SQLite driver fail on a missing file instead of creating an empty one,
    // so this connection cannot hide a wrong path. The path goes in unquoted, which the early
    // return for the ";" case allows.
    repository.OpenOdbc(QStringLiteral("DRIVER={SQLite3};Database=") + path +
                        QStringLiteral(";NoCreat=1"));
    const auto startedRows = [&repository] {
        DbQuery query(repository, QStringLiteral("select count(*) from NODE_STATUS where "
                                                 "STARTED is not null"));
        query.Execute();
        // -1 marks a missing row and matches none of the counts expected below. Closing the query
        // afterwards matters because an open SQLite read can hold up the service's writes.
        const qint64 n = query.Next() ? query.Field(0).Value().toLongLong() : -1;
        query.Close();
        return n;
    };
    ASSERT_EQ(startedRows(), 0);
    // Gets no arguments: the path reaches the service through the settings written above, not
    // through its command line.
    QProcess* service = Program(site_.CopyProgram(QStringLiteral(TSLYMSMQWATCH_PROGRAM)), {});
    EXPECT_TRUE(Eventually([&] { return startedRows() == 1; })) << EventLogText().toStdString();
    service->terminate();
    ASSERT_TRUE(service->waitForFinished(60000));
    EXPECT_EQ(service->exitCode(), 0);
    EXPECT_EQ(startedRows(), 0);  // the stop stamps SHUT_DOWN and clears STARTED
    repository.Close();

    // The console on the same settings: the dashboard reads the repository.
    site_.SetLogin(QStringLiteral("admin"), QStringLiteral("s3cret"));
    const int port = site_.UseFreePort();
    QProcess* console = Program(site_.CopyProgram(QStringLiteral(TSLYCONTROL_PROGRAM)), {});
    ASSERT_TRUE(
        Eventually([&] { return Listening(port) || console->state() == QProcess::NotRunning; }));
    ASSERT_EQ(console->state(), QProcess::Running) << console->readAllStandardError().toStdString();
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QByteArray login = Curl({"-d", "username=admin&password=s3cret", url + "/login.html"});
    ASSERT_EQ(Header(login, "Location"), "/index.html") << login.constData();
    // Keeps only the name=value pair and drops the attributes: "id=abc; Path=/" would be sent back
    // as "Cookie: id=abc".
    const QString cookie =
        "Cookie: " + QString::fromLatin1(Header(login, "Set-Cookie").split(';').first());
    const QByteArray index = Curl({"-H", cookie, url + "/index.html"});
    EXPECT_TRUE(index.startsWith("HTTP/1.1 200")) << index.left(2000).constData();
    EXPECT_FALSE(index.contains("#run_")) << index.left(2000).constData();
    console->terminate();
    EXPECT_TRUE(console->waitForFinished(60000));

    // Nothing was created anywhere else.
    EXPECT_TRUE(QDir(WorkFolder()).isEmpty());
    // Repeats the check made after setup, now that service and console have used the file: a
    // second database under a misread name, or a leftover SQLite journal, would show as an extra
    // entry.
    EXPECT_EQ(QDir(RepoFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QString::fromUtf8(GetParam().name)});
}

INSTANTIATE_TEST_SUITE_P(Paths, RepositoryFilePathTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace tly
