#include "DisplayText.h"

#include "DbTimeStamp.h"
#include "HtmlText.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cstring>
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
        for (Piece& piece : writer.pieces_) {
            piece.literalUtf8 = piece.literal.toUtf8();
            writer.maxUtf8Bytes_ += piece.field == 0 ? piece.literalUtf8.size() : 2;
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
            const int value = ValueOf(piece, time);
            if (value >= 10 || piece.width == 2) {
                out += QChar(u'0' + value / 10);
            }
            out += QChar(u'0' + value % 10);
        }
    }

    // The most bytes Write writes.
    qsizetype MaxUtf8Bytes() const { return maxUtf8Bytes_; }
    // The time as UTF-8 at `out`, which has room for MaxUtf8Bytes; returns
    // the end of what was written.
    char* Write(char* out, QTime time) const {
        for (const Piece& piece : pieces_) {
            if (piece.field == 0) {
                std::memcpy(out, piece.literalUtf8.constData(),
                            static_cast<size_t>(piece.literalUtf8.size()));
                out += piece.literalUtf8.size();
                continue;
            }
            const int value = ValueOf(piece, time);
            if (value >= 10 || piece.width == 2) {
                *out++ = static_cast<char>('0' + value / 10);
            }
            *out++ = static_cast<char>('0' + value % 10);
        }
        return out;
    }

  private:
    struct Piece {
        char16_t field;  // 'H', 'm', 's'; 0 for a separator
        int width;
        QString literal;
        QByteArray literalUtf8;
    };
    static int ValueOf(const Piece& piece, QTime time) {
        return piece.field == u'H'   ? time.hour()
               : piece.field == u'm' ? time.minute()
                                     : time.second();
    }

    std::vector<Piece> pieces_;
    qsizetype maxUtf8Bytes_ = 0;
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

namespace {

// The display text of a day, as text and as UTF-8.
struct DayText {
    QDate date;
    QString text;
    QByteArray utf8;
};

// List pages write many times of the same few days: the last day's text is
// kept (per thread, as pages are written on several).
const DayText& DayTextOf(QDate date) {
    thread_local DayText last;
    if (date != last.date) {
        last.text = Formats().locale.toString(date, Formats().date);
        last.utf8 = last.text.toUtf8();
        last.date = date;
    }
    return last;
}

}  // namespace

void AppendDisplayDateTime(QString& out, QDate date, QTime time) {
    if (!date.isValid()) {
        return;
    }
    const DateFormats& formats = Formats();
    const DayText& day = DayTextOf(date);
    if (out.isNull() && time == QTime(0, 0)) {
        out = day.text;  // shares the kept text
        return;
    }
    out += day.text;
    if (time != QTime(0, 0)) {
        out += QLatin1Char(' ');
        if (formats.timeWriter) {
            formats.timeWriter->Append(out, time);
        } else {
            out += formats.timeLocale.toString(time, formats.time);
        }
    }
}

void AppendDisplayDateTime(QByteArray& out, QDate date, QTime time) {
    if (!date.isValid()) {
        return;
    }
    const DateFormats& formats = Formats();
    const QByteArray& day = DayTextOf(date).utf8;
    if (time == QTime(0, 0)) {
        AppendBytes(out, day);
        return;
    }
    if (!formats.timeWriter) {
        AppendBytes(out, day);
        out += ' ';
        out += formats.timeLocale.toString(time, formats.time).toUtf8();
        return;
    }
    // Written in place: a run list writes three times a row.
    const qsizetype start = out.size();
    out.resize(start + day.size() + 1 + formats.timeWriter->MaxUtf8Bytes());
    char* const at = out.data() + start;
    char* write = at;
    std::memcpy(write, day.constData(), static_cast<size_t>(day.size()));
    write += day.size();
    *write++ = ' ';
    out.resize(start + (formats.timeWriter->Write(write, time) - at));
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

namespace {

void AppendWholeNumber(QByteArray& out, qlonglong number) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    AppendBytes(out, QByteArrayView(digits, written.ptr - digits));
}

}  // namespace

void AppendDisplayText(QByteArray& out, const DbField& field) {
    if (field.IsNull()) {
        return;
    }
    const QVariant& value = field.Value();
    if (!field.IsBlob()) {
        const int type = value.typeId();
        if (type == QMetaType::QString) {
            AppendUtf8(out, *static_cast<const QString*>(value.constData()));
            return;
        }
        if (type == QMetaType::LongLong || type == QMetaType::Int) {
            AppendWholeNumber(out, type == QMetaType::LongLong
                                       ? *static_cast<const qlonglong*>(value.constData())
                                       : *static_cast<const int*>(value.constData()));
            return;
        }
        if (type == qMetaTypeId<DbTimeStamp>()) {
            const auto* t = static_cast<const DbTimeStamp*>(value.constData());
            AppendDisplayDateTime(out, t->Date(), t->Time());
            return;
        }
    }
    AppendUtf8(out, DisplayText(field));
}

void AppendDisplayText(QByteArray& out, const DbValueRef& value) {
    switch (value.kind) {
        case DbValueRef::Kind::Field:
            AppendDisplayText(out, *value.field);
            return;
        case DbValueRef::Kind::Null:
            return;
        case DbValueRef::Kind::Text:
            AppendUtf8(out, value.text);
            return;
        case DbValueRef::Kind::Integer:
            AppendWholeNumber(out, value.integer);
            return;
        case DbValueRef::Kind::Float:
            AppendUtf8(out, DisplayText(QVariant(value.number)));
            return;
        case DbValueRef::Kind::TimeStamp:
            AppendDisplayDateTime(out, value.stamp.Date(), value.stamp.Time());
            return;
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
