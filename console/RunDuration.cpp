#include "RunDuration.h"

#include <QLocale>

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

// A part of a duration: at least two digits (written here, without a text
// made for the number: a run list writes one duration a row).
void AppendTwoDigits(QString& text, qint64 value) {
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
    text += QLatin1String(first, end - first);
}

}  // namespace

QString FormatDuration(qint64 milliseconds) {
    const bool negative = milliseconds < 0;
    const qint64 seconds = std::llabs(milliseconds) / 1000;
    QString text;
    text.reserve(12);
    if (negative && seconds > 0) {
        text += QLatin1Char('-');
    }
    AppendTwoDigits(text, seconds / 3600);
    text += QLatin1Char(':');
    AppendTwoDigits(text, (seconds / 60) % 60);
    text += QLatin1Char(':');
    AppendTwoDigits(text, seconds % 60);
    return text;
}

TCalcFields CalcRunFields(const TRunTimes& run, const QDateTime& now) {
    TCalcFields fields;
    std::optional<qint64> elapsed;
    if (run.status == QLatin1String("R")) {
        elapsed = ElapsedMs(run.started, now);
    } else if (!run.finished.isValid()) {
        fields.duration = kZeroDuration;
        return fields;
    } else {
        elapsed = ElapsedMs(run.started, run.finished);
    }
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
    if (fields.duration == kZeroDuration) {
        fields.percentage = 0.0;
        return fields;
    }
    const std::optional<qint64> runMs = ElapsedMs(run.started, run.finished);
    if (!runMs || *runMs == 0) {
        return fields;
    }
    const qint64 stepMs = *ElapsedMs(step.started, step.finished);
    fields.percentage = static_cast<double>(stepMs) * 100.0 / static_cast<double>(*runMs);
    return fields;
}

QString FormatPercentage(const std::optional<double>& percentage) {
    QLocale locale = QLocale::system();
    // "#,##0.00": digit groups always, two decimals.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(percentage.value_or(0.0), 'f', 2) + QLatin1Char('%');
}

}  // namespace tly::console
