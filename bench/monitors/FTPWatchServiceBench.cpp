// The running tslyftpwatch service at its real timings (no timing scale),
// under the local service back end, against a local proftpd and a fresh
// file repository. Prints Google Benchmark JSON on standard output:
//
//   FTPUploadToQueueDelay/ours          mean delay from a file's arrival in
//                                       the watched folder to its QUEUE row
//   FTPUploadToQueueDelay/reference:poll interval of the timings
//                                       5 refreshes x (10 x 500 ms + 800 ms)
//   FTPUploadToQueueMaxDelay/ours       the longest of those delays, against
//   FTPUploadToQueueMaxDelay/reference:poll interval of the timings
//
// The files arrive at phases spread evenly over one poll interval after the
// previous row appeared (the middles of six equal parts), so the mean samples
// the whole interval.
//
//   FTPService100FoldersCpu/ours        listings per CPU second of one service
//                                       watching 100 folders (20 files each),
//                                       over a window after all its watchers
//                                       exist
//   FTPService100FoldersCpu/reference:curl CLI
//                                       the same number of listings, one
//                                       `curl LIST *.csv` process each
//   FTPService100FoldersMemory/ours     folders per MiB of the service's peak
//                                       resident size
//   FTPService100FoldersMemory/reference:curl CLI
//                                       folders per MiB of one curl process's
//                                       peak (curl keeps no state between
//                                       listings)
//
// Progress goes to standard error.
#include "BlobText.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "LocalServiceManager.h"
#include "SettingsStore.h"
#include "SettingsTree.h"
#include "TestRepository.h"
#include "TestServers.h"
#include "TlyToolsSVC.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace tly;
using tly::test::RepositoryKind;
using tly::test::TestRepository;
using tly::testing::TFtpServer;

const QString kComputer = QStringLiteral("benchhost");
constexpr int kPackageId = 500;
constexpr int kUploads = 6;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 20;
constexpr int kWindowSeconds = 60;
// One idle FTP watcher is polled at every fifth refresh; refreshes follow
// each other at ten 500 ms passes plus an 800 ms pause.
constexpr double kPollIntervalMs = 5 * (10 * 500 + 800);

// Thrown so that the servers and the service are stopped on the way out.
[[noreturn]] void Fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

void Progress(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

bool Eventually(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000LL) {
        if (condition()) {
            return true;
        }
        QThread::msleep(20);
    }
    return condition();
}

int Lines(const QString& text, const QString& pattern) {
    const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
    int count = 0;
    for (auto it = expression.globalMatch(text); it.hasNext(); it.next()) {
        ++count;
    }
    return count;
}

// A connection parameter text with the server, user, password, port,
// passive mode and a 20 s time-out; every other position up to the
// time-out's empty (text) or 0 (number or flag).
QString ConnectionText(const TFtpServer& server) {
    // The kind of each position up to 59: T text, anything else a number.
    static const char kKinds[] = "OBTTTBTTCCTTTTTBTTTBTIBTBCCCTTTOOTTTBOIBBCCTITTBOTBBBBSSTTTI";
    QStringList items;
    for (int p = 0; p <= 59; ++p) {
        items.append(kKinds[p] == 'T' ? QString() : QStringLiteral("0"));
    }
    const auto set = [&items](int position, const QString& value) {
        items[position] = EscapeSpecialChars(value);
    };
    set(11, server.Host());
    set(13, server.UserName);
    set(14, server.Password);
    set(38, QString::number(server.Port()));
    set(44, QStringLiteral("0"));
    set(51, QStringLiteral("-1"));  // passive
    set(59, QStringLiteral("20"));
    return QStringLiteral("OP=") + items.join(QLatin1Char(','));
}

QString Folder(int i) {
    return QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0'));
}

// A private installation: settings hive, event log, service folder, the
// repository and the program's copy, all in one temporary folder.
class TInstallation {
  public:
    TInstallation() : repository_(TestRepository::Create(RepositoryKind::Sqlite)) {
        if (!dir_.isValid()) {
            Fail(QStringLiteral("no temporary folder"));
        }
        qputenv("TESSALY_REGISTRY", dir_.filePath("hklm.reg").toLocal8Bit());
        qputenv("TESSALY_EVENTLOG", dir_.filePath("events.log").toLocal8Bit());
        qputenv("TESSALY_COMPUTERNAME", kComputer.toLocal8Bit());
        qputenv("TESSALY_SERVICES", dir_.filePath("services").toLocal8Bit());
        qputenv("TESSALY_SERVICE_MANAGER", "local");
        qunsetenv("TESSALY_TIMING_SCALE");
        StartupOptions options;
        options.computerName = kComputer;
        options.programPath = dir_.filePath("bin/ftp_watch_service_bench");
        StartupTlyTools(options);
        SetSettingsRoot(settings::kSettingsRoot);

        SettingsStore store(dir_.filePath("hklm.reg"), settings::kSettingsRoot);
        store.Batch([&](SettingsWriter& w) {
            using namespace settings;
            w.WriteString(AppPropPath(kRepList_Text), QStringLiteral("Bench"));
            w.WriteString(AppPropPath(kLogDir_Text), QStringLiteral("/var/log/tly"));
            w.WriteString(RepositoryValuePath("Bench", kDbType_Text), repository_->DatabaseType());
            w.WriteString(RepositoryValuePath("Bench", kAccess_Text), repository_->Database());
        });
        db_.OpenOdbc(repository_->OdbcConnectionString());
        const QDateTime now = QDateTime::currentDateTime();
        db_.Execute(QStringLiteral("insert into OBJECTS_TREE (OBJECT_ID, PARENT_ID, NAME, "
                                   "OBJECT_TYPE) values (:ID, 1, 'Load', 300)"),
                    {{"ID", kPackageId}});
        db_.Execute(QStringLiteral("insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, "
                                   "CREATED, CHANGED, CHANGED_BY) values (:ID, 300, 'Load', :NOW, "
                                   ":NOW, 'bench')"),
                    {{"ID", kPackageId}, {"NOW", now}});
    }

    ~TInstallation() {
        if (!service_.isEmpty()) {
            ServiceStopAndWait(QString(), service_);
        }
    }

    void AddConnection(int id, const QString& text) {
        db_.Execute(
            QStringLiteral("insert into CONNECTIONS (CONNECTION_ID, CONNECTION_TYPE, "
                           "OBJECT_ID, CONNECTION_NAME, CONNECTION_PARAMETERS, CREATED, "
                           "CHANGED, CHANGED_BY) values (:ID, 0, :ID, 'c', :P, :NOW, "
                           ":NOW, 'bench')"),
            {{"ID", id}, {"P", CompressBlobText(text)}, {"NOW", QDateTime::currentDateTime()}});
    }
    void AddMonitor(int id, int connectionId, const QString& folder) {
        const QString parameters =
            QStringLiteral("0,0,0,") + EscapeSpecialChars(folder) + QStringLiteral(",*.csv");
        db_.Execute(QStringLiteral(
                        "insert into EVENT_MONITORS (EVENT_MONITOR_ID, "
                        "EVENT_MONITOR_DESCRIPTION, EVENT_MONITOR_TYPE, ENABLE_EXECUTION, "
                        "CONNECTION_ID, COMPUTER_TO_MONITOR, EVENT_MONITOR_PARAMETERS, OBJECT_ID, "
                        "COMPUTER_TO_EXECUTE_ON, APPLICATION_PLATFORM, CREATED, CHANGED, "
                        "CHANGED_BY) values (:ID, 'm', 351, 1, :C, :COMPUTER, :P, :OBJECT, "
                        "'runner', 'Windows (32-bit)', :NOW, :NOW, 'bench')"),
                    {{"ID", id},
                     {"C", connectionId},
                     {"COMPUTER", kComputer},
                     {"P", CompressBlobText(parameters)},
                     {"OBJECT", kPackageId},
                     {"NOW", QDateTime::currentDateTime()}});
    }
    qint64 QueueRows() {
        DbQuery query(db_, QStringLiteral("select count(*) from QUEUE"));
        query.Execute();
        const qint64 count = query.Next() ? query.Field(0).Value().toLongLong() : -1;
        query.Close();
        return count;
    }

    // Installs a copy of the program and starts it as a service; its pid.
    qint64 Start(const QString& programPath) {
        QDir().mkpath(dir_.filePath("bin"));
        const QString copy = dir_.filePath("bin/") + QFileInfo(programPath).fileName();
        QFile::copy(programPath, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess install;
        install.start(copy, {"/install", "/silent"});
        if (!install.waitForFinished(60000) || install.exitCode() != 0) {
            Fail(QStringLiteral("cannot install %1").arg(copy));
        }
        service_ = QFileInfo(copy).fileName().toUpper() + QStringLiteral("32");
        if (!ServiceStartAndWait(QString(), service_)) {
            Fail(QStringLiteral("cannot start %1").arg(service_));
        }
        const auto status = LocalServiceManager(dir_.filePath("services")).Status(service_);
        const qint64 pid = status ? status->pid : 0;
        if (pid <= 0) {
            Fail(QStringLiteral("no pid of %1").arg(service_));
        }
        return pid;
    }
    void Stop() {
        if (!ServiceStopAndWait(QString(), service_)) {
            Fail(QStringLiteral("cannot stop %1").arg(service_));
        }
        service_.clear();
    }

  private:
    QTemporaryDir dir_;
    std::unique_ptr<TestRepository> repository_;
    DbConnection db_;
    QString service_;
};

// User plus system CPU seconds of a running process.
double ProcessCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("process %1 is gone").arg(pid));
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15; the list starts at field 3.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident size of a running process (KiB).
long ProcessPeakKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("process %1 is gone").arg(pid));
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

// A file arriving complete in a folder of the server: written under a name
// outside the mask with its time, then renamed.
void Arrive(const TFtpServer& server, const QString& folder, const QString& name,
            const QDateTime& modified) {
    const QString part = folder + QStringLiteral("/") + name + QStringLiteral(".part");
    server.PutFile(part, "a;b\n1;2\n", modified);
    const QString disk = server.HomeFolder() + QLatin1Char('/');
    if (std::rename((disk + part).toUtf8().constData(),
                    (disk + folder + QLatin1Char('/') + name).toUtf8().constData()) != 0) {
        Fail(QStringLiteral("cannot rename %1").arg(part));
    }
}

struct TDelays {
    double meanMs = 0;
    double maxMs = 0;
};

TDelays MeasureDelays(const QString& program) {
    TFtpServer server;
    TInstallation installation;
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    Arrive(server, QStringLiteral("in"), QStringLiteral("a.csv"), base);
    installation.AddConnection(60, ConnectionText(server));
    installation.AddMonitor(1, 60, QStringLiteral("/in"));
    installation.Start(program);
    if (!Eventually([&] { return Lines(server.CommandLog(), QStringLiteral("^LIST")) >= 1; },
                    120)) {
        Fail(QStringLiteral("no baseline listing"));
    }
    std::vector<double> delays;
    for (int i = 0; i < kUploads; ++i) {
        QThread::msleep(static_cast<unsigned long>(kPollIntervalMs * (i + 0.5) / kUploads));
        const qint64 rows = installation.QueueRows();
        // Listings show whole minutes: each file a minute later than the last.
        Arrive(server, QStringLiteral("in"), QStringLiteral("b%1.csv").arg(i),
               base.addSecs(60 * (i + 1)));
        QElapsedTimer timer;
        timer.start();
        if (!Eventually([&] { return installation.QueueRows() > rows; }, 180)) {
            Fail(QStringLiteral("no QUEUE row for upload %1").arg(i));
        }
        delays.push_back(static_cast<double>(timer.elapsed()));
        Progress(QStringLiteral("upload %1: %2 ms").arg(i).arg(delays.back()));
    }
    installation.Stop();
    TDelays result;
    for (double d : delays) {
        result.meanMs += d / kUploads;
        result.maxMs = std::max(result.maxMs, d);
    }
    return result;
}

struct TCost {
    double cpuSeconds = 0;
    long peakKiB = 0;
    int listings = 0;
    int folders = 0;  // distinct folders listed
};

TCost MeasureService(const TFtpServer& server, const QString& program) {
    TInstallation installation;
    installation.AddConnection(60, ConnectionText(server));
    for (int i = 0; i < kFolders; ++i) {
        installation.AddMonitor(i + 1, 60, Folder(i));
    }
    const int before = Lines(server.CommandLog(), QStringLiteral("^LIST"));
    const qint64 pid = installation.Start(program);
    // Every watcher exists once every folder has been listed once (each new
    // watcher polls at once, 600 ms apart).
    if (!Eventually(
            [&] {
                return Lines(server.CommandLog(), QStringLiteral("^LIST")) >= before + kFolders;
            },
            300)) {
        Fail(QStringLiteral("the watchers were not all created"));
    }
    const double cpuStart = ProcessCpuSeconds(pid);
    const qsizetype logStart = server.CommandLog().size();
    QThread::sleep(kWindowSeconds);
    TCost cost;
    cost.cpuSeconds = ProcessCpuSeconds(pid) - cpuStart;
    const QString window = server.CommandLog().mid(logStart);
    cost.listings = Lines(window, QStringLiteral("^LIST"));
    // The folders that the window's listings covered.
    QSet<QString> folders;
    const QRegularExpression cwd(QStringLiteral("^CWD (\\S+)"),
                                 QRegularExpression::MultilineOption);
    for (auto it = cwd.globalMatch(window); it.hasNext();) {
        folders.insert(it.next().captured(1));
    }
    cost.folders = static_cast<int>(folders.size());
    cost.peakKiB = ProcessPeakKiB(pid);
    installation.Stop();
    return cost;
}

TCost MeasureCurl(const TFtpServer& server, int listings) {
    TCost cost;
    cost.listings = listings;
    cost.folders = std::min(listings, kFolders);  // folder n % 100 at listing n
    const std::string user = (server.UserName + ':' + server.Password).toStdString();
    for (int n = 0; n < listings; ++n) {
        const std::string url = ("ftp://" + server.Host() + ':' + QString::number(server.Port()) +
                                 "/%2F" + Folder(n % kFolders).mid(1) + '/')
                                    .toStdString();
        std::vector<std::string> args = {"curl",      "-s",           "-S",         "-o",
                                         "/dev/null", "--ftp-method", "singlecwd",  "-u",
                                         user,        "-X",           "LIST *.csv", url};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            Fail(QStringLiteral("cannot run curl"));
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Fail(QStringLiteral("curl failed"));
        }
        cost.cpuSeconds += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                           usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
        cost.peakKiB = std::max(cost.peakKiB, usage.ru_maxrss);
    }
    return cost;
}

void PrintTime(const char* figure, const char* side, double ms, const QString& counters,
               bool last = false) {
    std::printf(
        "    {\"name\": \"%s/%s\", \"run_name\": \"%s/%s\", \"run_type\": \"iteration\", "
        "\"iterations\": %d, \"real_time\": %.3f, \"cpu_time\": %.3f, \"time_unit\": \"ms\"%s}%s\n",
        figure, side, figure, side, kUploads, ms, ms, counters.toUtf8().constData(),
        last ? "" : ",");
}

void PrintCost(const char* side, const TCost& cost, bool last) {
    const double cpuMs = cost.cpuSeconds * 1e3;
    std::printf(
        "    {\"name\": \"FTPService100FoldersCpu/%s\", \"run_name\": "
        "\"FTPService100FoldersCpu/%s\", \"run_type\": \"iteration\", \"iterations\": %d, "
        "\"real_time\": %.3f, \"cpu_time\": %.3f, \"time_unit\": \"ms\", \"listings\": %d, "
        "\"folders_listed\": %d, \"items_per_second\": %.3f},\n",
        side, side, cost.listings, cpuMs, cpuMs, cost.listings, cost.folders,
        cost.cpuSeconds > 0 ? cost.listings / cost.cpuSeconds : 0.0);
    std::printf(
        "    {\"name\": \"FTPService100FoldersMemory/%s\", \"run_name\": "
        "\"FTPService100FoldersMemory/%s\", \"run_type\": \"iteration\", \"iterations\": 1, "
        "\"real_time\": %.3f, \"cpu_time\": %.3f, \"time_unit\": \"ms\", \"peak_rss_kib\": %ld, "
        "\"items_per_second\": %.3f}%s\n",
        side, side, cpuMs, cpuMs, cost.peakKiB, kFolders / (cost.peakKiB / 1024.0),
        last ? "" : ",");
}

}  // namespace

namespace {

int Run() {
    const QString program = QStringLiteral(TSLYFTPWATCH);

    Progress(QStringLiteral("delay from arrival to QUEUE row, %1 files").arg(kUploads));
    const TDelays delays = MeasureDelays(program);

    Progress(QStringLiteral("one service watching %1 folders").arg(kFolders));
    TFtpServer server;
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < kFolders; ++i) {
        for (int f = 0; f < kFilesPerFolder; ++f) {
            server.PutFile(Folder(i).mid(1) + QStringLiteral("/file%1.csv").arg(f), "a;b\n",
                           base.addSecs(60 * f));
        }
        server.PutFile(Folder(i).mid(1) + QStringLiteral("/other.txt"), "x", base);
    }
    const TCost ours = MeasureService(server, program);
    Progress(QStringLiteral("service: %1 listings of %5 folders in %2 s, %3 CPU s, peak %4 KiB")
                 .arg(ours.listings)
                 .arg(kWindowSeconds)
                 .arg(ours.cpuSeconds)
                 .arg(ours.peakKiB)
                 .arg(ours.folders));
    if (ours.listings <= 0) {
        Fail(QStringLiteral("the service listed nothing in its window"));
    }
    const TCost curl = MeasureCurl(server, ours.listings);

    std::printf(
        "{\n  \"context\": {\"executable\": \"ftp_watch_service_bench\"},\n"
        "  \"benchmarks\": [\n");
    const QString delayCounters = QStringLiteral(", \"uploads\": %1").arg(kUploads);
    PrintTime("FTPUploadToQueueDelay", "ours", delays.meanMs, delayCounters);
    PrintTime("FTPUploadToQueueDelay", "reference:poll interval of the timings", kPollIntervalMs,
              QString());
    PrintTime("FTPUploadToQueueMaxDelay", "ours", delays.maxMs, delayCounters);
    PrintTime("FTPUploadToQueueMaxDelay", "reference:poll interval of the timings", kPollIntervalMs,
              QString());
    PrintCost("ours", ours, false);
    PrintCost("reference:curl CLI", curl, true);
    std::printf("  ]\n}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ftp_watch_service_bench: %s\n", error.what());
        return 1;
    }
}
