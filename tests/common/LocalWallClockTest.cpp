#include "LocalWallClock.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tly {
namespace {

// A zone and days to convert in it: the days its clock moves (forward and
// back) and an ordinary day.
struct ZoneCase {
    const char* zone;
    std::vector<QDate> days;
};

// Each time of the day a few minutes apart, and the seconds around each
// quarter hour (where zones move their clocks).
std::vector<QTime> TimesOfADay() {
    std::vector<QTime> times;
    for (int ms = 0; ms < 24 * 3600 * 1000; ms += 7 * 60 * 1000 + 13 * 1000 + 7) {
        times.push_back(QTime::fromMSecsSinceStartOfDay(ms));
    }
    for (int quarter = 0; quarter < 96; ++quarter) {
        const int start = quarter * 15 * 60 * 1000;
        for (const int delta : {-1000, -1, 0, 1, 1000}) {
            const int ms = start + delta;
            if (ms >= 0 && ms < 24 * 3600 * 1000) {
                times.push_back(QTime::fromMSecsSinceStartOfDay(ms));
            }
        }
    }
    return times;
}

// Whether the local clock shows this time twice (the hour it goes back).
bool Repeated(const QDateTime& utc, QDate date, QTime time) {
    for (const int hours : {-1, 1}) {
        const QDateTime other = utc.addSecs(hours * 3600).toLocalTime();
        if (other.date() == date && other.time() == time) {
            return true;
        }
    }
    return false;
}

class LocalWallClockTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalWallClockTest, GivesTheInstantThatTheLocalZoneGives) {
    const ZoneCase& c = GetParam();
    const test::ScopedEnv zone("TZ", QString::fromLatin1(c.zone));
    // Each thread keeps its own offsets: a new one starts with none, as
    // the zone was set for it.
    std::vector<std::string> failures;
    std::thread([&] {
        const std::vector<QTime> times = TimesOfADay();
        // Twice: the offsets measured, then the offsets kept.
        for (int round = 0; round < 2; ++round) {
            for (const QDate& day : c.days) {
                for (const QTime& time : times) {
                    const QDateTime ours = LocalWallClockToUtc(day, time);
                    const QDateTime expected = QDateTime(day, time, Qt::LocalTime).toUTC();
                    const std::string at =
                        (day.toString(Qt::ISODate) + QLatin1Char(' ') +
                         time.toString(QStringLiteral("HH:mm:ss.zzz")))
                            .toStdString();
                    const std::optional<qint64> ms = LocalWallClockToUtcMs(day, time);
                    if (ms.has_value() != ours.isValid() ||
                        (ms && *ms != ours.toMSecsSinceEpoch())) {
                        failures.push_back(at + ": the instant in milliseconds differs");
                    } else if (ours.timeSpec() != Qt::UTC) {
                        failures.push_back(at + ": not a UTC value");
                    } else if (Repeated(expected, day, time)) {
                        // Either of the two instants is the local time.
                        const QDateTime back = ours.toLocalTime();
                        if (back.date() != day || back.time() != time) {
                            failures.push_back(at + ": " +
                                               ours.toString(Qt::ISODateWithMs).toStdString() +
                                               " is not that local time");
                        }
                    } else if (ours != expected) {
                        failures.push_back(at + ": " +
                                           ours.toString(Qt::ISODateWithMs).toStdString() +
                                           ", expected " +
                                           expected.toString(Qt::ISODateWithMs).toStdString());
                    }
                }
            }
        }
    }).join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " differ, first: "
                                  << (failures.empty() ? std::string() : failures.front());
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalWallClockTest,
    ::testing::Values(
        ZoneCase{"UTC", {QDate(2024, 5, 14), QDate(2024, 12, 31)}},
        ZoneCase{"Europe/Berlin", {QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(2024, 5, 14)}},
        ZoneCase{"America/New_York", {QDate(2024, 3, 10), QDate(2024, 11, 3), QDate(2024, 1, 2)}},
        // Half an hour forward and back.
        ZoneCase{"Australia/Lord_Howe", {QDate(2024, 4, 7), QDate(2024, 10, 6)}},
        // An offset of 5:45, and a zone that left its offset at midnight.
        ZoneCase{"Asia/Kathmandu", {QDate(2024, 5, 14), QDate(1986, 1, 1)}},
        ZoneCase{"America/Sao_Paulo", {QDate(2018, 11, 4), QDate(2019, 2, 17)}}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) {
        std::string name = info.param.zone;
        for (char& ch : name) {
            if (ch == '/') {
                ch = '_';
            }
        }
        return name;
    });

TEST(LocalWallClock, AnInvalidDateOrTimeGivesAnInvalidValue) {
    EXPECT_FALSE(LocalWallClockToUtc(QDate(), QTime(1, 2)).isValid());
    EXPECT_FALSE(LocalWallClockToUtc(QDate(2024, 5, 14), QTime()).isValid());
    EXPECT_FALSE(LocalWallClockToUtcMs(QDate(), QTime(1, 2)));
    EXPECT_FALSE(LocalWallClockToUtcMs(QDate(2024, 5, 14), QTime()));
}

}  // namespace
}  // namespace tly
