// A thousand FTP rows against a fresh SQLite repository, at a fifth of the
// real timing.
//
// In the watcher management alone (watchers that only note when they are
// polled): the first refresh makes every watcher without waiting between
// their first polls, so it ends within a poll interval, and those first polls
// are spread over one poll interval instead of coming in one burst, all of
// them run within two.
//
// With the worker thread and real FTP watchers against one FTP server on
// loopback: the worker's heartbeat keeps its rhythm through the first
// refresh, and every watcher has listed the server's folder within the
// first two poll intervals. The server is the tests' scripted one: the
// forking daemon of the other tests accepts a new session only every few
// hundred milliseconds while sessions end around it, too slowly for a
// thousand watchers.
#include "FTPCheckUn.h"
#include "FTPMonitorDMUn.h"
#include "FrameTestSupport.h"
#include "MonitorServiceUn.h"
#include "MonitorTiming.h"
#include "TestServers.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tly::monitors::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;
constexpr int kFirstMonitorId = 1000;
constexpr int kPackageId = 500;
constexpr int kConnectionId = 60;
// The timing scale of this program (read once per process).
constexpr double kScale = 0.2;

long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The package and kRows FTP rows of one connection, the row parameters
// naming the folder "/in" and the mask "*.csv".
void AddFTPRows(FrameRepository& repo, const QString& connectionText) {
    repo.AddPackage(kPackageId, QStringLiteral("Nightly load"));
    repo.AddConnection(kConnectionId, CompressBlobText(connectionText));
    repo.AddMonitorCopies({.id = kFirstMonitorId,
                           .type = 351,
                           .objectId = kPackageId,
                           .connectionId = kConnectionId,
                           .parameters = QStringLiteral("0,1,2,/in,*.csv")},
                          kRows);
    ASSERT_EQ(repo.Int(QStringLiteral("select count(*) from EVENT_MONITORS")), kRows);
}

// When each watcher's first poll started.
struct TPollStarts {
    std::mutex Lock;  // guards Times
    std::vector<Clock::time_point> Times;
};

class TTimedCheck : public TMonitorCheck {
  public:
    explicit TTimedCheck(std::shared_ptr<TPollStarts> starts) : starts_(std::move(starts)) {}
    void CheckMonitor() override {
        std::lock_guard lock(starts_->Lock);
        starts_->Times.push_back(Clock::now());
    }

  private:
    std::shared_ptr<TPollStarts> starts_;
};

class ManyFTPRows : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("TESSALY_TIMING_SCALE", QByteArray::number(kScale));
        ASSERT_EQ(TimingScale(), kScale);
    }
};

TEST_F(ManyFTPRows, FirstRefreshEndsWithinAPollIntervalAndTheFirstPollsAreSpread) {
    const auto pollInterval = PollInterval(kFTPMonitorTraits);

    FrameEnvironment env;
    FrameRepository repo(RepositoryKind::Sqlite, env.Folder());
    repo.WriteSettings(env.HivePath());
    AddFTPRows(repo, QStringLiteral("OP=0,0,,,,0,,,0,0,,srvA"));
    auto starts = std::make_shared<TPollStarts>();
    TFTPMonitorDM dm(
        {[starts] { return std::make_unique<TTimedCheck>(starts); }, MonitorIdParameters});
    dm.PrepareConnection();

    const Clock::time_point begin = Clock::now();
    dm.UpdateMonitors();
    const Clock::duration refresh = Clock::now() - begin;
    EXPECT_EQ(dm.MonitorIds().size(), static_cast<size_t>(kRows));
    EXPECT_LT(refresh, pollInterval) << Ms(refresh) << " ms";

    dm.WaitForPolls();
    std::vector<Clock::time_point> times;
    {
        std::lock_guard lock(starts->Lock);
        times = starts->Times;
    }
    ASSERT_EQ(times.size(), static_cast<size_t>(kRows));
    std::sort(times.begin(), times.end());
    // All within two poll intervals, and spread: no more than a quarter of
    // them in any tenth of the interval.
    EXPECT_LE(times.back() - begin, 2 * pollInterval);
    const auto tenth = pollInterval / 10;
    for (size_t i = 0, j = 0; i < times.size(); ++i) {
        while (times[j] + tenth < times[i]) {
            ++j;
        }
        ASSERT_LE(i - j + 1, static_cast<size_t>(kRows / 4))
            << "polls " << j << " to " << i << " came within a tenth of a poll interval";
    }
    dm.DestroyMonitors();
}

// What the worker did, as the test sees it: when each refresh began and
// ended, and when each watcher's first check ended and whether it listed the
// folder (a listing that worked sets the watcher's baseline).
struct TWorkerRecord {
    struct TRefresh {
        Clock::time_point Begin;
        Clock::time_point End;
    };
    struct TFirstCheck {
        Clock::time_point End;
        bool Listed = false;
    };
    std::mutex Lock;  // guards the members below
    std::vector<TRefresh> Refreshes;
    std::map<std::int32_t, TFirstCheck> FirstChecks;
};

// The FTP watcher itself, noting the end of its first check.
class TRecordedFTPCheck : public TFTPCheck {
  public:
    explicit TRecordedFTPCheck(std::shared_ptr<TWorkerRecord> record)
        : record_(std::move(record)) {}
    void CheckMonitor() override {
        TFTPCheck::CheckMonitor();
        std::lock_guard lock(record_->Lock);
        record_->FirstChecks.try_emplace(
            EVENT_MONITOR_ID,
            TWorkerRecord::TFirstCheck{Clock::now(), ModificationDateTime().isValid()});
    }

  private:
    std::shared_ptr<TWorkerRecord> record_;
};

// The FTP program's data module, noting when each of its refreshes runs.
class TRecordedFTPMonitorDM : public TFTPMonitorDM {
  public:
    explicit TRecordedFTPMonitorDM(std::shared_ptr<TWorkerRecord> record)
        : TFTPMonitorDM({[record] { return std::make_unique<TRecordedFTPCheck>(record); },
                         [](const TMonitorCheck& sender) {
                             return FTPMonitorParameters(static_cast<const TFTPCheck&>(sender));
                         }}),
          record_(std::move(record)) {}
    void UpdateMonitors() override {
        const Clock::time_point begin = Clock::now();
        TFTPMonitorDM::UpdateMonitors();
        std::lock_guard lock(record_->Lock);
        record_->Refreshes.push_back({begin, Clock::now()});
    }

  private:
    std::shared_ptr<TWorkerRecord> record_;
};

TEST_F(ManyFTPRows, AgainstOneServerTheHeartbeatKeepsItsRhythmAndEveryWatcherListsEarly) {
    const auto pollInterval = PollInterval(kFTPMonitorTraits);

    tly::testing::TScriptedFtpServer ftp("-rw-r--r-- 1 u g 12 Jan 05  2024 a.csv\r\n");
    FrameEnvironment env;
    FrameRepository repo(RepositoryKind::Sqlite, env.Folder());
    repo.WriteSettings(env.HivePath());
    TConnectionSpec connection;
    connection.server = ftp.Host();
    connection.port = ftp.Port();
    connection.user = QStringLiteral("tester");
    connection.password = QStringLiteral("s3cret-ftp");
    AddFTPRows(repo, connection.Text());

    auto record = std::make_shared<TWorkerRecord>();
    TServiceThread worker(kFTPMonitorProgram,
                          [record] { return std::make_unique<TRecordedFTPMonitorDM>(record); });
    worker.Name = kFTPMonitorProgram.ProgramName.toUpper() + QStringLiteral("32");
    worker.DisplayName = kFTPMonitorProgram.DisplayName();
    worker.Start();

    // The heartbeat as the console reads it, looked at every 10 ms: when its
    // value changed. Until every watcher has listed once and the worker has
    // refreshed twice more after that (a guard of a few minutes against a
    // hang).
    auto heartBeat = [&repo] {
        return repo.Value(QStringLiteral("select LAST_HART_BEAT from NODE_STATUS"));
    };
    std::vector<Clock::time_point> beats;
    QVariant last;
    const Clock::time_point guard = Clock::now() + std::chrono::minutes(3);
    auto done = [&] {
        std::lock_guard lock(record->Lock);
        return record->FirstChecks.size() == static_cast<size_t>(kRows) &&
               !record->Refreshes.empty() &&
               std::count_if(beats.begin(), beats.end(), [&](Clock::time_point beat) {
                   return beat > record->Refreshes.front().End;
               }) >= 3;
    };
    while (!done() && Clock::now() < guard) {
        const QVariant now = heartBeat();
        if (!now.isNull() && now != last) {
            last = now;
            beats.push_back(Clock::now());
        }
        QThread::msleep(10);
    }
    worker.Terminate();
    worker.WaitFor();

    std::lock_guard lock(record->Lock);
    ASSERT_FALSE(record->Refreshes.empty()) << env.DebugLog().toStdString();
    const TWorkerRecord::TRefresh first = record->Refreshes.front();
    EXPECT_LT(first.End - first.Begin, pollInterval) << Ms(first.End - first.Begin) << " ms";

    // The heartbeat came before the first refresh and after it, and never
    // missed more than one beat: no gap of two refresh periods, through the
    // making of the thousand watchers and their first polls.
    ASSERT_FALSE(beats.empty());
    EXPECT_LT(beats.front(), first.Begin);
    EXPECT_GT(beats.back(), first.End);
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_LT(beats[i] - beats[i - 1], 2 * RefreshPeriod())
            << "no heartbeat for " << Ms(beats[i] - beats[i - 1]) << " ms after beat " << i;
    }

    // Every watcher listed the folder, within two poll intervals of the
    // start of the first refresh.
    EXPECT_EQ(record->FirstChecks.size(), static_cast<size_t>(kRows));
    int listed = 0;
    Clock::time_point latest = first.Begin;
    for (const auto& [id, check] : record->FirstChecks) {
        listed += check.Listed ? 1 : 0;
        latest = std::max(latest, check.End);
    }
    EXPECT_EQ(listed, kRows) << env.DebugLog().left(2000).toStdString();
    EXPECT_GE(ftp.Listings(), kRows);
    EXPECT_LE(latest - first.Begin, 2 * pollInterval)
        << "the last first check ended " << Ms(latest - first.Begin)
        << " ms after the first refresh began";
}

}  // namespace
}  // namespace tly::monitors::test
