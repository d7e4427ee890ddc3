#include "DisplayText.h"

#include "DbTimeStamp.h"

#include <QLocale>
#include <QRegularExpression>

#include <optional>
#include <vector>

namespace tly::console {
namespace {

// The locale's long time format without a time-zone part.
QString LongTimeFormat(const QLocale& locale) {
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(zone);
    return format.trimmed();
}

// The system locale answers each question of a formatting under a
// process-wide lock, so that pages written side by side wait for each other
// there. A locale of the same name formats from its own data; it writes the
// times when it writes the system locale's texts for times that hold every
// digit and both halves of the day.
QLocale TimeLocale(const QLocale& system, const QString& format) {
    const QLocale own(system.name());
    for (const QTime probe : {QTime(1, 23, 45, 678), QTime(9, 8, 7, 60), QTime(12, 34, 56, 789),
                              QTime(0, 0, 0, 1), QTime(23, 59, 59, 999), QTime(10, 0)}) {
        if (own.toString(probe, format) != system.toString(probe, format)) {
            return system;
        }
    }
    return own;
}

// A time format of hours, minutes and seconds between fixed separators,
// written here: a locale takes about a microsecond for each time, and a run
// list writes three times a row. Used only where it writes what the locale
// writes for every minute of the day.
class TTimeWriter {
  public:
    static std::optional<TTimeWriter> For(const QString& format, const QLocale& locale) {
        TTimeWriter writer;
        for (qsizetype i = 0; i < format.size();) {
            const QChar c = format[i];
            if (c == u'H' || c == u'h' || c == u'm' || c == u's') {
                qsizetype run = 1;
                while (i + run < format.size() && format[i + run] == c) {
                    ++run;
                }
                if (run > 2) {
                    return std::nullopt;
                }
                writer.pieces_.push_back({c == u'h' ? u'H' : c.unicode(), int(run), QString()});
                i += run;
            } else if (c.isLetter() || c == u'\'') {
                return std::nullopt;  // a part this writer does not write
            } else {
                if (writer.pieces_.empty() || writer.pieces_.back().field != 0) {
                    writer.pieces_.push_back({0, 0, QString()});
                }
                writer.pieces_.back().literal += c;
                ++i;
            }
        }
        for (int minute = 0; minute < 24 * 60; ++minute) {
            const QTime time(minute / 60, minute % 60, (minute * 7) % 60, minute % 1000);
            QString text;
            writer.Append(text, time);
            if (text != locale.toString(time, format)) {
                return std::nullopt;
            }
        }
        return writer;
    }

    void Append(QString& out, QTime time) const {
        for (const Piece& piece : pieces_) {
            if (piece.field == 0) {
                out += piece.literal;
                continue;
            }
            const int value = piece.field == u'H'   ? time.hour()
                              : piece.field == u'm' ? time.minute()
                                                    : time.second();
            if (value >= 10 || piece.width == 2) {
                out += QChar(u'0' + value / 10);
            }
            out += QChar(u'0' + value % 10);
        }
    }

  private:
    struct Piece {
        char16_t field;  // 'H', 'm', 's'; 0 for a separator
        int width;
        QString literal;
    };
    std::vector<Piece> pieces_;
};

// The system locale and its formats, read once: list pages write thousands
// of dates.
struct DateFormats {
    QLocale locale = QLocale::system();
    QString date = locale.dateFormat(QLocale::ShortFormat);
    QString time = LongTimeFormat(locale);
    QLocale timeLocale = TimeLocale(locale, time);
    std::optional<TTimeWriter> timeWriter = TTimeWriter::For(time, locale);
};

const DateFormats& Formats() {
    static const DateFormats formats;
    return formats;
}

}  // namespace

QString DisplayDateTime(const QDateTime& value) {
    if (!value.isValid()) {
        return {};
    }
    return DisplayDateTime(value.date(), value.time());
}

QString DisplayDateTime(QDate date, QTime time) {
    QString text;
    AppendDisplayDateTime(text, date, time);
    return text;
}

void AppendDisplayDateTime(QString& out, QDate date, QTime time) {
    if (!date.isValid()) {
        return;
    }
    const DateFormats& formats = Formats();
    // List pages write many times of the same few days: the last day's text
    // is kept (per thread, as pages are written on several).
    thread_local QDate lastDate;
    thread_local QString lastDateText;
    if (date != lastDate) {
        lastDateText = formats.locale.toString(date, formats.date);
        lastDate = date;
    }
    if (out.isNull() && time == QTime(0, 0)) {
        out = lastDateText;  // shares the kept text
        return;
    }
    out += lastDateText;
    if (time != QTime(0, 0)) {
        out += QLatin1Char(' ');
        if (formats.timeWriter) {
            formats.timeWriter->Append(out, time);
        } else {
            out += formats.timeLocale.toString(time, formats.time);
        }
    }
}

QString DisplayText(const QVariant& value) {
    if (value.isNull() || !value.isValid()) {
        return {};
    }
    if (value.typeId() == qMetaTypeId<DbTimeStamp>()) {
        const DbTimeStamp t = value.value<DbTimeStamp>();
        return DisplayDateTime(t.Date(), t.Time());
    }
    switch (value.typeId()) {
        case QMetaType::QDateTime:
            return DisplayDateTime(value.toDateTime());
        case QMetaType::QDate:
            return DisplayDateTime(QDateTime(value.toDate(), QTime(0, 0)));
        case QMetaType::Double:
        case QMetaType::Float: {
            const double number = value.toDouble();
            QString text = QString::number(number, 'g', 15);
            return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
        }
        case QMetaType::QByteArray:
            return QString::fromLatin1(value.toByteArray());
        // Texts and whole numbers, most of a list's values, without a
        // conversion through the meta-type system.
        case QMetaType::QString:
            return *static_cast<const QString*>(value.constData());
        case QMetaType::LongLong:
            return QString::number(*static_cast<const qlonglong*>(value.constData()));
        case QMetaType::Int:
            return QString::number(*static_cast<const int*>(value.constData()));
        default:
            return value.toString();
    }
}

QString DisplayText(const DbField& field) {
    if (field.IsNull()) {
        return {};
    }
    if (field.IsBlob()) {
        return field.AsString();
    }
    return DisplayText(field.Value());
}

}  // namespace tly::console
