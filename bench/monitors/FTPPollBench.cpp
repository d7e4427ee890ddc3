// CPU time and peak memory of 100 FTP watchers each polling its own folder
// (20 files, mask *.csv) on a local proftpd, against the curl command line
// doing the same 100 listings (one `curl LIST *.csv` process per folder).
// Each side runs in a child process of its own, three rounds; the figures are
// the medians of the children's user+system CPU time and peak resident size
// (for curl: the sum of the 100 processes' CPU time and the largest one's
// peak). Prints Google Benchmark JSON on standard output:
//   FTPPoll100Cpu/ours               polls per CPU second
//   FTPPoll100Cpu/reference:curl CLI
//   FTPPoll100Memory/ours            polls per MiB of peak memory
//   FTPPoll100Memory/reference:curl CLI
#include "FTPCheckUn.h"
#include "TestServers.h"

#include <QDateTime>
#include <QString>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWatchers = 100;
constexpr int kFilesPerFolder = 20;
constexpr int kRounds = 3;

struct TCost {
    double cpuSeconds = 0;
    long peakKiB = 0;
};

double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

QString Folder(int i) {
    return QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Our side, in the child: 100 watchers, one poll each, as the service does
// after creating them.
int PollWithWatchers(const tly::testing::TFtpServer& server) {
    std::vector<std::unique_ptr<tly::monitors::TFTPCheck>> watchers;
    int failures = 0;
    for (int i = 0; i < kWatchers; ++i) {
        auto watcher = std::make_unique<tly::monitors::TFTPCheck>();
        watcher->EVENT_MONITOR_ID = i + 1;
        watcher->Connection.Server = server.Host();
        watcher->Connection.Port = server.Port();
        watcher->Connection.UserName = server.UserName;
        watcher->Connection.Password = server.Password;
        watcher->Connection.Passive = true;
        watcher->Connection.Directory = Folder(i);
        watcher->Connection.FilesMask = QStringLiteral("*.csv");
        watcher->OnLogErrorMessage = [&failures](const QString&) { ++failures; };
        watchers.push_back(std::move(watcher));
    }
    for (auto& watcher : watchers) {
        watcher->CheckMonitor();
    }
    return failures == 0 ? 0 : 1;
}

TCost Ours(const tly::testing::TFtpServer& server) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(PollWithWatchers(server));
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the watchers' polls failed\n");
        std::exit(1);
    }
    return {CpuSeconds(usage), usage.ru_maxrss};
}

TCost Curl(const tly::testing::TFtpServer& server) {
    TCost cost;
    const std::string user = (server.UserName + ':' + server.Password).toStdString();
    for (int i = 0; i < kWatchers; ++i) {
        const std::string url = ("ftp://" + server.Host() + ':' + QString::number(server.Port()) +
                                 "/%2F" + Folder(i).mid(1) + '/')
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
            std::fprintf(stderr, "cannot run curl\n");
            std::exit(1);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
        cost.cpuSeconds += CpuSeconds(usage);
        cost.peakKiB = std::max(cost.peakKiB, usage.ru_maxrss);
    }
    return cost;
}

TCost Median(std::vector<TCost> costs) {
    std::vector<double> cpu;
    std::vector<long> peak;
    for (const TCost& c : costs) {
        cpu.push_back(c.cpuSeconds);
        peak.push_back(c.peakKiB);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(peak.begin(), peak.end());
    return {cpu[cpu.size() / 2], peak[peak.size() / 2]};
}

void Print(const char* name, const TCost& cost, bool last) {
    const double cpuMs = cost.cpuSeconds * 1e3;
    std::printf(
        "    {\"name\": \"FTPPoll100Cpu/%s\", \"run_name\": \"FTPPoll100Cpu/%s\", "
        "\"run_type\": \"iteration\", \"iterations\": %d, \"real_time\": %.3f, "
        "\"cpu_time\": %.3f, \"time_unit\": \"ms\", \"items_per_second\": %.3f},\n",
        name, name, kRounds, cpuMs, cpuMs, kWatchers / cost.cpuSeconds);
    std::printf(
        "    {\"name\": \"FTPPoll100Memory/%s\", \"run_name\": \"FTPPoll100Memory/%s\", "
        "\"run_type\": \"iteration\", \"iterations\": %d, \"real_time\": %.3f, "
        "\"cpu_time\": %.3f, \"time_unit\": \"ms\", \"peak_rss_kib\": %ld, "
        "\"items_per_second\": %.3f}%s\n",
        name, name, kRounds, cpuMs, cpuMs, cost.peakKiB, kWatchers / (cost.peakKiB / 1024.0),
        last ? "" : ",");
}

}  // namespace

int main() {
    tly::testing::TFtpServer server;
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < kWatchers; ++i) {
        for (int f = 0; f < kFilesPerFolder; ++f) {
            server.PutFile(Folder(i).mid(1) + QStringLiteral("/file%1.csv").arg(f), "a;b\n",
                           base.addSecs(60 * f));
        }
        server.PutFile(Folder(i).mid(1) + QStringLiteral("/other.txt"), "x", base);
    }
    std::vector<TCost> ours;
    std::vector<TCost> curl;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(Ours(server));
        curl.push_back(Curl(server));
    }
    std::printf("{\n  \"context\": {\"executable\": \"ftp_poll_bench\"},\n  \"benchmarks\": [\n");
    Print("ours", Median(ours), false);
    Print("reference:curl CLI", Median(curl), true);
    std::printf("  ]\n}\n");
    return 0;
}
