// A thousand FTP rows in the watcher management, against a fresh SQLite
// repository, at a fifth of the real timing: the first refresh makes every
// watcher without waiting between their first polls, so it ends within a
// poll interval (the worker's heartbeat comes before and after each
// refresh), and those first polls are spread over one poll interval instead
// of coming in one burst, all of them run within two.
#include "FTPMonitorDMUn.h"
#include "FrameTestSupport.h"
#include "MonitorTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tly::monitors::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;
constexpr double kScale = 0.2;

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

TEST(ManyFTPRows, FirstRefreshEndsWithinAPollIntervalAndTheFirstPollsAreSpread) {
    qputenv("TESSALY_TIMING_SCALE", QByteArray::number(kScale));
    ASSERT_EQ(TimingScale(), kScale);
    // An FTP watcher is polled at every fifth refresh of ten 500 ms passes
    // and an 800 ms pause.
    const auto pollInterval = ScaledTime(5 * (kPassesPerRefresh * kPassMs + kRefreshPauseMs));

    FrameEnvironment env;
    FrameRepository repo(RepositoryKind::Sqlite, env.Folder());
    repo.WriteSettings(env.HivePath());
    repo.AddPackage(500, QStringLiteral("Nightly load"));
    repo.AddConnection(60, CompressBlobText(QStringLiteral("OP=0,0,,,,0,,,0,0,,srvA")));
    // One row, doubled until there are enough, the surplus deleted.
    repo.AddMonitor({.id = 1000,
                     .type = 351,
                     .objectId = 500,
                     .connectionId = 60,
                     .parameters = QStringLiteral("0,1,2,/in,*.csv")});
    const QString columns = QStringLiteral(
        "EVENT_MONITOR_DESCRIPTION, EVENT_MONITOR_TYPE, ENABLE_EXECUTION, CONNECTION_ID, "
        "COMPUTER_TO_MONITOR, EVENT_MONITOR_PARAMETERS, OBJECT_ID, COMPUTER_TO_EXECUTE_ON, "
        "APPLICATION_PLATFORM, EXPECTED_EXECUTION_TIME, CREATED, CHANGED, CHANGED_BY");
    for (int copies = 1; copies < kRows; copies *= 2) {
        repo.Exec(QStringLiteral("insert into EVENT_MONITORS (EVENT_MONITOR_ID, %1) select "
                                 "EVENT_MONITOR_ID + %2, %1 from EVENT_MONITORS")
                      .arg(columns)
                      .arg(copies));
    }
    repo.Exec(QStringLiteral("delete from EVENT_MONITORS where EVENT_MONITOR_ID >= %1")
                  .arg(1000 + kRows));
    ASSERT_EQ(repo.Int(QStringLiteral("select count(*) from EVENT_MONITORS")), kRows);
    auto starts = std::make_shared<TPollStarts>();
    TFTPMonitorDM dm(
        {[starts] { return std::make_unique<TTimedCheck>(starts); }, MonitorIdParameters});
    dm.PrepareConnection();

    const Clock::time_point begin = Clock::now();
    dm.UpdateMonitors();
    const Clock::duration refresh = Clock::now() - begin;
    EXPECT_EQ(dm.MonitorIds().size(), static_cast<size_t>(kRows));
    EXPECT_LT(refresh, pollInterval)
        << std::chrono::duration_cast<std::chrono::milliseconds>(refresh).count() << " ms";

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

}  // namespace
}  // namespace tly::monitors::test
