// Durations and percentages of runs and steps.
#include "RunDuration.h"
#include "TestNames.h"

#include <gtest/gtest.h>

namespace tly::console {
namespace {

struct DurationCase {
    qint64 ms;
    const char* text;
};

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, HoursMinutesSeconds) {
    EXPECT_EQ(FormatDuration(GetParam().ms), QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Durations, FormatDurationTest,
    ::testing::Values(DurationCase{0, "00:00:00"}, DurationCase{999, "00:00:00"},
                      DurationCase{50'000, "00:00:50"}, DurationCase{3'723'000, "01:02:03"},
                      DurationCase{86'399'000, "23:59:59"},
                      // From a day on the hours go on counting.
                      DurationCase{86'400'000, "24:00:00"}, DurationCase{90'000'000, "25:00:00"},
                      DurationCase{360'000'000, "100:00:00"}, DurationCase{-61'000, "-00:01:01"}),
    [](const ::testing::TestParamInfo<DurationCase>& info) {
        return tly::testing::ParamName(std::to_string(info.param.ms)) + "ms";
    });

const QDateTime kNow(QDate(2024, 5, 15), QTime(10, 0, 0));

TEST(RunFieldsTest, ByStatus) {
    // Running: the time since it started.
    EXPECT_EQ(CalcRunFields({QStringLiteral("R"), kNow.addSecs(-125), {}}, kNow).duration,
              QStringLiteral("00:02:05"));
    // Pending and not finished: nothing yet.
    EXPECT_EQ(CalcRunFields({QStringLiteral("P"), {}, {}}, kNow).duration,
              QStringLiteral("00:00:00"));
    // Finished: its own time, whatever the clock says.
    EXPECT_EQ(CalcRunFields({QStringLiteral("C"), kNow.addSecs(-3600), kNow.addSecs(-3000)}, kNow)
                  .duration,
              QStringLiteral("00:10:00"));
    // Finished without a start: no value (the page shows an empty cell).
    EXPECT_TRUE(CalcRunFields({QStringLiteral("E"), {}, kNow}, kNow).duration.isEmpty());
    EXPECT_TRUE(CalcRunFields({QStringLiteral("R"), {}, {}}, kNow).duration.isEmpty());
}

TEST(StepFieldsTest, FiftySecondsOfTwoHundredAreAQuarter) {
    const QDateTime start = kNow.addSecs(-1000);
    const TRunTimes run{QStringLiteral("C"), start, start.addSecs(200)};
    const TCalcFields step =
        CalcStepFields({QStringLiteral("C"), start.addSecs(10), start.addSecs(60)}, run, kNow);
    EXPECT_EQ(step.duration, QStringLiteral("00:00:50"));
    ASSERT_TRUE(step.percentage.has_value());
    EXPECT_DOUBLE_EQ(*step.percentage, 25.0);
    EXPECT_EQ(FormatPercentage(step.percentage), QStringLiteral("25.00%"));
}

TEST(StepFieldsTest, EmptyAndZeroPercentages) {
    const QDateTime start = kNow.addSecs(-1000);
    const TRunTimes finishedRun{QStringLiteral("C"), start, start.addSecs(200)};
    // A step under a second: 0.
    const TCalcFields quick =
        CalcStepFields({QStringLiteral("C"), start, start.addMSecs(400)}, finishedRun, kNow);
    EXPECT_EQ(quick.duration, QStringLiteral("00:00:00"));
    EXPECT_EQ(quick.percentage, 0.0);
    // A run that has not finished, or took no time: no percentage.
    const TRunTimes runningRun{QStringLiteral("R"), start, {}};
    EXPECT_FALSE(CalcStepFields({QStringLiteral("C"), start, start.addSecs(5)}, runningRun, kNow)
                     .percentage);
    const TRunTimes instantRun{QStringLiteral("C"), start, start};
    EXPECT_FALSE(CalcStepFields({QStringLiteral("C"), start, start.addSecs(5)}, instantRun, kNow)
                     .percentage);
    // A running step: the time so far, no percentage.
    const TCalcFields running =
        CalcStepFields({QStringLiteral("R"), kNow.addSecs(-7), {}}, finishedRun, kNow);
    EXPECT_EQ(running.duration, QStringLiteral("00:00:07"));
    EXPECT_FALSE(running.percentage);
    // A step that has not finished: "00:00:00" and no percentage.
    const TCalcFields waiting = CalcStepFields({QStringLiteral("P"), {}, {}}, finishedRun, kNow);
    EXPECT_EQ(waiting.duration, QStringLiteral("00:00:00"));
    EXPECT_FALSE(waiting.percentage);
}

TEST(StepFieldsTest, PercentageFormat) {
    EXPECT_EQ(FormatPercentage(std::nullopt), QStringLiteral("0.00%"));
    EXPECT_EQ(FormatPercentage(100.0 / 3.0), QStringLiteral("33.33%"));
    EXPECT_EQ(FormatPercentage(1234.5), QStringLiteral("1,234.50%"));
}

}  // namespace
}  // namespace tly::console
