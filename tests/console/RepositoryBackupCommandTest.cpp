// The tslyrepobackup program on a real PostgreSQL repository named by the
// settings as the options program stores them.
#include "ConsoleTestSupport.h"

#include "TestDatabases.h"
#include "TestRepository.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>

#include "DbConnection.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using tly::test::PostgresTestServer;
using tly::test::RepositoryKind;
using tly::test::TestRepository;

struct CommandCase {
    const char* name;
    const char* verb;      // backup and restore work on the same archive
    const char* password;  // the repository password in the settings; null: the right one
    int exitCode;
    const char* expectedText;  // in the program's output
};

const CommandCase kCases[] = {
    {"wrong password", "backup", "WrongSecret-4711", 1, "password authentication failed"},
    {"backup", "backup", nullptr, 0, "Wrote : "},
    {"restore", "restore", nullptr, 0, "Done!"},
    {"clear", "clear", nullptr, 0, "Done!"},
};

TEST(RepositoryBackupCommandTest, ExitCodeAndMessages) {
    auto repository = TestRepository::Create(RepositoryKind::PostgreSQL);
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("backup.zip"));
    for (const CommandCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TConsoleSite site;
        site.UseRepository(*repository);
        if (c.password) {
            site.WriteSettingString(QStringLiteral("\\Repository\\Test\\tdPasswordEdt_Text"),
                                    QLatin1String(c.password));
        }
        QProcess p;
        p.setProcessEnvironment(site.Environment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QLatin1String(c.verb)};
        if (args[0] != QLatin1String("clear"))
            args << archive;
        p.start(QStringLiteral(TESSALY_TSLYREPOBACKUP), args);
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString output = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), c.exitCode) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String(c.expectedText))) << output.toStdString();
        EXPECT_FALSE(output.contains(repository->Password())) << output.toStdString();
        if (c.password) {
            EXPECT_FALSE(output.contains(QLatin1String(c.password))) << output.toStdString();
        }
        EXPECT_TRUE(output.contains(QStringLiteral("Connected to the repository")) ==
                    (c.exitCode == 0))
            << output.toStdString();
        if (c.exitCode != 0) {
            EXPECT_FALSE(QFile::exists(archive));
        }
    }
}

// Every entry of a folder, hidden ones and those of sub-folders included.
QStringList EntriesUnder(const QString& folder) {
    QStringList out;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                            QDir::System | QDir::NoDotAndDotDot)) {
        out << info.fileName();
        if (info.isDir()) {
            for (const QString& inner : EntriesUnder(info.filePath()))
                out << info.fileName() + QLatin1Char('/') + inner;
        }
    }
    return out;
}

// A backup and a restore ended by a signal while they work leave nothing in
// the temporary folder (the copy of the repository holds its passwords), and
// the interrupted backup leaves the previous backup as it was.
TEST(RepositoryBackupCommandTest, SignalsLeaveNoCopyBehind) {
    auto repository = TestRepository::Create(RepositoryKind::PostgreSQL);
    // Rows enough for the copy to take a while.
    PostgresTestServer::Shared().Psql(
        repository->Database(),
        QStringLiteral("insert into queue_history (queue_id, object_name, log_data) select g, "
                       "'run', decode(repeat(md5(g::text), 64), 'hex') from "
                       "generate_series(1, 30000) g"));
    TConsoleSite site;
    site.UseRepository(*repository);
    QTemporaryDir folder;
    QTemporaryDir temporary;  // the program's temporary folder
    QProcessEnvironment environment = site.Environment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    const QString archive = folder.filePath(QStringLiteral("backup.zip"));

    const auto start = [&](QProcess& p, const char* verb) {
        p.setProcessEnvironment(environment);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TESSALY_TSLYREPOBACKUP), {QLatin1String(verb), archive});
        ASSERT_TRUE(p.waitForStarted());
    };
    {
        QProcess p;
        start(p, "backup");
        ASSERT_TRUE(p.waitForFinished(300000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray previous = file.readAll();
    file.close();

    for (const char* verb : {"backup", "restore"}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(verb) + " " + std::to_string(signal));
            QProcess p;
            start(p, verb);
            // The signal comes once the program's temporary folder holds
            // its copy (or, for a restore, the folder of the extraction).
            QElapsedTimer waited;
            waited.start();
            bool working = false;
            while (!working && p.state() == QProcess::Running && waited.elapsed() < 120000) {
                const QStringList entries = EntriesUnder(temporary.path());
                working = QLatin1String(verb) == QLatin1String("backup")
                              ? entries.size() >= 2  // the folder and the copy in it
                              : !entries.isEmpty();
                if (!working)
                    QThread::msleep(2);
            }
            ASSERT_TRUE(working) << p.readAll().toStdString();
            ::kill(static_cast<pid_t>(p.processId()), signal);
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << p.readAll().toStdString();
            EXPECT_EQ(EntriesUnder(temporary.path()), QStringList());
            EXPECT_EQ(EntriesUnder(folder.path()), QStringList{QStringLiteral("backup.zip")});
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll() == previous);
            file.close();
        }
    }

    // Killed outright while the archive is written, the backup leaves the
    // previous one whole under its name.
    {
        QProcess p;
        start(p, "backup");
        QElapsedTimer waited;
        waited.start();
        bool writing = false;
        while (!writing && p.state() == QProcess::Running && waited.elapsed() < 120000) {
            writing = EntriesUnder(folder.path()) != QStringList{QStringLiteral("backup.zip")} ||
                      QFileInfo(archive).size() != previous.size();
            if (!writing)
                QThread::msleep(1);
        }
        ASSERT_TRUE(writing) << p.readAll().toStdString();
        p.kill();
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == previous);
        file.close();
    }
}

// A restore extracts no more than the free space of the temporary folder
// less a reserve of 64 MiB. The program runs in a user and mount namespace
// of its own whose temporary folder is a file system of 96 MiB; the
// archive, a bare gzip stream without a declared size, inflates to 80 MiB:
// that would fit, but would leave less than the reserve.
TEST(RepositoryBackupCommandTest, ExtractionKeepsTheFreeSpaceReserve) {
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=1m tmpfs /mnt")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        GTEST_SKIP() << "no user namespace to mount a small file system in: "
                     << probe.readAllStandardError().toStdString();
    }
    auto repository = TestRepository::Create(RepositoryKind::Sqlite);
    TConsoleSite site;
    site.UseRepository(*repository);
    QTemporaryDir folder;
    QTemporaryDir mountPoint;
    const QString archive = folder.filePath(QStringLiteral("large.gz"));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import gzip,sys\n"
                                 "f=gzip.open(sys.argv[1],'wb',1)\n"
                                 "f.write(b'SQLite format 3\\0')\n"
                                 "for i in range(80): f.write(bytes(1<<20))\n"
                                 "f.close()\n"),
                  archive});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    ASSERT_LT(QFileInfo(archive).size(), 1024 * 1024);
    const QString before = EntriesUnder(folder.path()).join(QLatin1Char(','));

    // The program's temporary folder is the small file system; what it
    // leaves there and the file system's use at the end are printed.
    QProcess p;
    p.setProcessEnvironment(site.Environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mount -t tmpfs -o size=96m tmpfs \"$1\" || exit 90\n"
                            "TMPDIR=\"$1\" \"$2\" restore \"$3\"\n"
                            "echo \"exit $?\"\n"
                            "echo \"left: $(ls -A \"$1\" | wc -l)\"\n"),
             QStringLiteral("sh"), mountPoint.path(), QStringLiteral(TESSALY_TSLYREPOBACKUP),
             archive});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString output = QString::fromUtf8(p.readAll());
    ASSERT_EQ(p.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("exit 1\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("than the free space of the temporary folder "
                                               "allows")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("left: 0\n"))) << output.toStdString();
    EXPECT_EQ(EntriesUnder(folder.path()).join(QLatin1Char(',')), before);
}

// Peak memory of one run of the program, its exit code and its output.
struct ProgramRun {
    int exitCode = -1;
    long peakKiB = 0;
    QString output;
};

ProgramRun RunMeasured(const QStringList& args, const QProcessEnvironment& environment,
                       const QString& outputFile) {
    QByteArrayList storage{QByteArrayLiteral(TESSALY_TSLYREPOBACKUP)};
    for (const QString& a : args)
        storage << a.toLocal8Bit();
    QByteArrayList variables;
    for (const QString& v : environment.toStringList())
        variables << v.toLocal8Bit();
    std::vector<char*> argv, envp;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outputFile);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKiB = usage.ru_maxrss;
    }
    QFile file(outputFile);
    if (file.open(QIODevice::ReadOnly))
        run.output = QString::fromUtf8(file.readAll());
    return run;
}

struct MemoryCase {
    const char* name;
    RepositoryKind kind;
    const char* blob;     // a 2 KB value of row n, in the engine's own SQL
    const char* prepare;  // run on the repository first, or null
};

class BackupMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

// A backup reads each table a block at a time on every engine: the
// program's peak memory stays far below the size of a large table, and
// every row is in the backup once.
TEST_P(BackupMemoryTest, PeakMemoryStaysBoundedOnALargeTable) {
    const MemoryCase c = GetParam();
    if (!TestRepository::Available(c.kind)) {
        GTEST_SKIP() << "the engine is not installed";
    }
    auto repository = TestRepository::Create(c.kind);
    // 100,000 rows of 2 KB: about 200 MB in QUEUE_HISTORY.
    {
        DbConnection connection;
        connection.OpenOdbc(repository->OdbcConnectionString());
        if (c.prepare) {
            connection.ExecuteDirect(QLatin1String(c.prepare));
        }
        const QString digits = QStringLiteral(
            "(select 0 as d union all select 1 union all select 2 union all select 3 union all "
            "select 4 union all select 5 union all select 6 union all select 7 union all "
            "select 8 union all select 9)");
        QString sql = QStringLiteral(
                          "insert into QUEUE_HISTORY (QUEUE_ID, OBJECT_NAME, LOG_DATA) "
                          "select n, 'run', %1 from (select a.d + 10 * b.d + 100 * c.d + "
                          "1000 * e.d + 10000 * f.d + 1 as n from %2 a, %2 b, %2 c, %2 e, %2 f) g")
                          .arg(QLatin1String(c.blob), digits);
        connection.ExecuteDirect(sql);
        // 2,800 rows of a two-column key whose first column changes in
        // the middle of a block of rows read.
        connection.ExecuteDirect(
            QStringLiteral("insert into ACCESS_RIGHTS (GROUP_ID, OBJECT_ID) select 100 + x.d, "
                           "a.d + 10 * b.d + 100 * c.d + 1 from %1 x, %1 a, %1 b, %1 c "
                           "where x.d < 4 and c.d < 7")
                .arg(digits));
    }
    TConsoleSite site;
    site.UseRepository(*repository);
    QTemporaryDir folder;
    const ProgramRun run =
        RunMeasured({QStringLiteral("backup"), folder.filePath(QStringLiteral("large.zip"))},
                    site.Environment(), folder.filePath(QStringLiteral("output.txt")));
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("Wrote : 100000 Record(s)")))
        << run.output.toStdString();
    // Every row once in the backup, also where blocks end within a key.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral(
                      "import zipfile,sys,sqlite3,tempfile,os\n"
                      "p=os.path.join(tempfile.mkdtemp(),'x.dat')\n"
                      "open(p,'wb').write(zipfile.ZipFile(sys.argv[1]).read('large.dat'))\n"
                      "c=sqlite3.connect(p)\n"
                      "print(c.execute('select count(*), count(distinct GROUP_ID*100000+OBJECT_ID) "
                      "from ACCESS_RIGHTS where GROUP_ID >= 100').fetchone(), "
                      "c.execute('select count(*), count(distinct QUEUE_ID) from "
                      "QUEUE_HISTORY').fetchone())\n"
                      "os.remove(p)"),
                  folder.filePath(QStringLiteral("large.zip"))});
    ASSERT_TRUE(python.waitForFinished(120000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(),
              std::string("(2800, 2800) (100000, 100000)"))
        << python.readAllStandardError().toStdString();
    RecordProperty("peak_KiB", std::to_string(run.peakKiB));
    EXPECT_LT(run.peakKiB, 64 * 1024) << "peak memory " << run.peakKiB << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Engines, BackupMemoryTest,
    ::testing::Values(
        MemoryCase{"SQLite", RepositoryKind::Sqlite, "randomblob(2048)", nullptr},
        MemoryCase{"PostgreSQL", RepositoryKind::PostgreSQL,
                   "decode(repeat(md5(n::text), 64), 'hex')", nullptr},
        MemoryCase{"MariaDB", RepositoryKind::MariaDB, "unhex(repeat(md5(n), 64))", nullptr},
        // A table whose rows a unique key names instead of a primary key
        // (changed by hand, say).
        MemoryCase{"MariaDBUniqueKeyOnly", RepositoryKind::MariaDB, "unhex(repeat(md5(n), 64))",
                   "alter table QUEUE_HISTORY drop primary key, "
                   "add constraint UQ_QUEUE_HISTORY unique (QUEUE_ID)"}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace tly::console::test
