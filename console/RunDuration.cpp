/*
 * Computes how long a run or step took, writes it as text and works out a step's share of its run.
 * CalcStepFields starts from CalcRunFields, which passes instants to RunDurationMs and formats the
 * result. A missing time travels as an empty optional and ends as an empty duration. The QString
 * and byte forms share WriteDuration and so cannot differ.
 */
#include "RunDuration.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>

namespace tly::console {
namespace {

const QString kZeroDuration = QStringLiteral("00:00:00");

std::optional<qint64> ElapsedMs(const QDateTime& from, const QDateTime& to) {
    if (!from.isValid() || !to.isValid()) {
        return std::nullopt;
    }
    return from.msecsTo(to);
}

std::optional<qint64> InstantMs(const QDateTime& time) {
    return time.isValid() ? std::optional<qint64>(time.toMSecsSinceEpoch()) : std::nullopt;
}

// A part of a duration: at least two digits (written here, without a text
// made for the number: a run list writes one duration a row).
void AppendTwoDigits(char*& write, qint64 value) {
    // Digits are filled in from the end, lowest first: 7 gives "07", 125 gives "125". The value
    // must not be negative; 24 places hold the 19 digits of the largest qint64.
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    if (end - first < 2) {
        *--first = '0';
    }
    write = std::copy(first, end, write);
}

// "hh:nn:ss" into `text`, which has room for the longest; returns its end.
char* WriteDuration(char* text, qint64 milliseconds) {
    const bool negative = milliseconds < 0;
    // Whole seconds, without overflow for the smallest number.
    const qint64 seconds = negative ? -(milliseconds / 1000) : milliseconds / 1000;
    char* write = text;
    // The sign depends on whole seconds: -1500 gives "-00:00:01", but -500 gives "00:00:00".
    if (negative && seconds > 0) {
        *write++ = '-';
    }
    // 90061000 ms are 90061 s: 25 hours, 1 minute, 1 second, written "25:01:01".
    AppendTwoDigits(write, seconds / 3600);
    *write++ = ':';
    AppendTwoDigits(write, (seconds / 60) % 60);
    *write++ = ':';
    AppendTwoDigits(write, seconds % 60);
    return write;
}

// Room for a duration's text: sign, 16 digits of hours, ":nn:ss".
constexpr int kDurationRoom = 24;

}  // namespace

QString FormatDuration(qint64 milliseconds) {
    char text[kDurationRoom];
    // No terminating zero is written, so the length comes from the returned end.
    return QString::fromLatin1(text, WriteDuration(text, milliseconds) - text);
}

void AppendDuration(QByteArray& out, qint64 milliseconds) {
    char text[kDurationRoom];
    out.append(text, WriteDuration(text, milliseconds) - text);
}

std::optional<qint64> RunDurationMs(QStringView status, std::optional<qint64> startedMs,
                                    std::optional<qint64> finishedMs, qint64 nowMs) {
    // Status is tested first, so a running row ignores its finish time. Without a finish the
    // answer is 0 even when the start is missing too.
    if (status == u"R") {
        return startedMs ? std::optional<qint64>(nowMs - *startedMs) : std::nullopt;
    }
    if (!finishedMs) {
        return 0;
    }
    return startedMs ? std::optional<qint64>(*finishedMs - *startedMs) : std::nullopt;
}

TCalcFields CalcRunFields(const TRunTimes& run, const QDateTime& now) {
    TCalcFields fields;
    const std::optional<qint64> elapsed = RunDurationMs(
        run.status, InstantMs(run.started), InstantMs(run.finished), now.toMSecsSinceEpoch());
    if (elapsed) {
        fields.duration = FormatDuration(*elapsed);
    }
    return fields;
}

TCalcFields CalcStepFields(const TRunTimes& step, const TRunTimes& run, const QDateTime& now) {
    TCalcFields fields = CalcRunFields(step, now);
    if (step.status == QLatin1String("R") || !step.finished.isValid() ||
        fields.duration.isEmpty()) {
        return fields;
    }
    // Tested on the text, so a step shorter than a second gets 0 even while its run has no finish
    // time.
    if (fields.duration == kZeroDuration) {
        fields.percentage = 0.0;
        return fields;
    }
    const std::optional<qint64> runMs = ElapsedMs(run.started, run.finished);
    // Keeps the division below from dividing by zero.
    if (!runMs || *runMs == 0) {
        return fields;
    }
    // The optional holds a value here: the finish was checked above, and a duration that is not
    // empty needs a valid start. A step of 30 s in a run of 120 s gives 25.
    const qint64 stepMs = *ElapsedMs(step.started, step.finished);
    fields.percentage = static_cast<double>(stepMs) * 100.0 / static_cast<double>(*runMs);
    return fields;
}

QString FormatPercentage(const std::optional<double>& percentage) {
    QLocale locale = QLocale::system();
    // "#,##0.00": digit groups always, two decimals.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    // With English separators 1234.5 becomes "1,234.50%".
    return locale.toString(percentage.value_or(0.0), 'f', 2) + QLatin1Char('%');
}

}  // namespace tly::console
