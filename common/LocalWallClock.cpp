#include "LocalWallClock.h"

#include <array>
#include <chrono>

namespace tly {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kQuarterMs = 15 * 60 * 1000;
// A zone file changed while the program runs is seen within this time.
constexpr auto kKeepOffset = std::chrono::minutes(1);

// One quarter of an hour of local time (days since the epoch * 96 + quarter
// of the day) and its offset from UTC in seconds.
struct Quarter {
    qint64 key = -1;
    bool uniform = false;  // one offset holds for the whole quarter
    int offsetSeconds = 0;
    SteadyClock::time_point checked;
};

// The offset of the local time, if the local clock shows that time.
bool OffsetOf(QDate date, QTime time, int& offsetSeconds) {
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid() || local.date() != date || local.time() != time) {
        return false;  // skipped by the local clock
    }
    offsetSeconds = local.offsetFromUtc();
    return true;
}

Quarter Measure(qint64 key, QDate date, int quarterOfDay) {
    Quarter quarter;
    quarter.key = key;
    quarter.checked = SteadyClock::now();
    const QTime first = QTime::fromMSecsSinceStartOfDay(quarterOfDay * kQuarterMs);
    const QTime last = QTime::fromMSecsSinceStartOfDay((quarterOfDay + 1) * kQuarterMs - 1);
    int atFirst = 0;
    int atLast = 0;
    if (!OffsetOf(date, first, atFirst) || !OffsetOf(date, last, atLast) || atFirst != atLast) {
        return quarter;
    }
    quarter.uniform = true;
    quarter.offsetSeconds = atFirst;
    return quarter;
}

}  // namespace

namespace {

constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
constexpr qint64 kJulianDayOfEpoch = 2440588;  // 1970-01-01

// The quarter of an hour that holds a valid local date and time, measured
// again once its offset is older than kKeepOffset.
const Quarter& QuarterOf(QDate date, QTime time) {
    const int quarterOfDay = time.msecsSinceStartOfDay() / kQuarterMs;
    const qint64 key = date.toJulianDay() * 96 + quarterOfDay;
    // Ten days of quarters per thread.
    thread_local std::array<Quarter, 1024> quarters;
    Quarter& slot = quarters[static_cast<size_t>(key) % quarters.size()];
    const SteadyClock::time_point now = SteadyClock::now();
    if (slot.key != key || now - slot.checked > kKeepOffset) {
        slot = Measure(key, date, quarterOfDay);
    }
    return slot;
}

}  // namespace

QDateTime LocalWallClockToUtc(QDate date, QTime time) {
    if (!date.isValid() || !time.isValid()) {
        return {};
    }
    const Quarter& quarter = QuarterOf(date, time);
    if (!quarter.uniform) {
        return QDateTime(date, time, Qt::LocalTime).toUTC();
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-quarter.offsetSeconds);
}

std::optional<qint64> LocalWallClockToUtcMs(QDate date, QTime time) {
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    const Quarter& quarter = QuarterOf(date, time);
    if (!quarter.uniform) {
        // As LocalWallClockToUtc: Qt gives a time that the local clock
        // skips an instant in UTC too.
        const QDateTime utc = QDateTime(date, time, Qt::LocalTime).toUTC();
        return utc.isValid() ? std::optional<qint64>(utc.toMSecsSinceEpoch()) : std::nullopt;
    }
    return (date.toJulianDay() - kJulianDayOfEpoch) * kDayMs + time.msecsSinceStartOfDay() -
           qint64{quarter.offsetSeconds} * 1000;
}

}  // namespace tly
