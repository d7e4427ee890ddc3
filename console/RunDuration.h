// The calculated fields of run and step rows: DURATION, the time a run or
// step took (or, while it runs, has taken so far), and for a step its
// PERCENTAGE of its run's time.
//
// Durations are written "hh:nn:ss"; from 24 hours on the hours are the total
// number of hours ("25:00:00"), never the hour of a day.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace tly::console {

struct TRunTimes {
    QString status;
    QDateTime started;   // invalid when empty
    QDateTime finished;  // invalid when empty
};

struct TCalcFields {
    QString duration;                  // empty when it cannot be calculated
    std::optional<double> percentage;  // of the run's time; steps only
};

// "hh:nn:ss" of a number of milliseconds (the part below a second dropped).
QString FormatDuration(qint64 milliseconds);
// The same appended as UTF-8.
void AppendDuration(QByteArray& out, qint64 milliseconds);

// DURATION of a run: since STARTED for status "R", "00:00:00" when FINISHED
// is empty, else FINISHED - STARTED. Empty when it cannot be calculated (a
// time missing where one is needed).
TCalcFields CalcRunFields(const TRunTimes& run, const QDateTime& now);
// The same in milliseconds, the times given as instants in milliseconds
// since the epoch (none where empty): 0 for "00:00:00", none where DURATION
// cannot be calculated.
std::optional<qint64> RunDurationMs(QStringView status, std::optional<qint64> startedMs,
                                    std::optional<qint64> finishedMs, qint64 nowMs);

// DURATION as for a run, and PERCENTAGE = the step's time * 100 / the run's
// time when both have finished: 0 when the step's DURATION is "00:00:00",
// empty when the run has no FINISHED or its two times are equal.
TCalcFields CalcStepFields(const TRunTimes& step, const TRunTimes& run, const QDateTime& now);

// The percentage as "#,##0.00" with the system's separators and "%"; an
// empty value is 0.
QString FormatPercentage(const std::optional<double>& percentage);

}  // namespace tly::console
