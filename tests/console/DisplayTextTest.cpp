/*
 * Tests how database values become the text shown on the console's pages: null values, texts,
 * numbers, dates and time stamps. DisplayText and DisplayDateTime return a string, while
 * AppendDisplayText and AppendDisplayDateTime add the same text to a buffer the caller holds. The
 * first tests fix the returned texts, against literals, Qt's own conversion or the system locale;
 * the last two then use those functions as the reference for the appending ones. A change of
 * format therefore has to reach both paths.
 */
#include "DisplayText.h"

#include "DbTimeStamp.h"

#include <QLocale>
#include <QRegularExpression>

#include <limits>

#include <gtest/gtest.h>

namespace tly::console {
namespace {

TEST(DisplayText, EmptyValuesShowNothingAndNumbersShowAsDecimals) {
    EXPECT_EQ(DisplayText(QVariant()), QString());
    // A null that still carries its date type must show nothing, just like the untyped one above.
    EXPECT_EQ(DisplayText(QVariant(QMetaType(QMetaType::QDateTime))), QString());
    EXPECT_EQ(DisplayText(QVariant(qint64(1007))), QStringLiteral("1007"));
    EXPECT_EQ(DisplayText(QVariant(-3)), QStringLiteral("-3"));
    EXPECT_EQ(DisplayText(QVariant(QStringLiteral("E"))), QStringLiteral("E"));
    EXPECT_EQ(DisplayText(QVariant(2.0)), QStringLiteral("2"));
    // The decimal point comes from the system locale, so 2.5 shows as "2,5" where a comma is used.
    EXPECT_EQ(DisplayText(QVariant(2.5)),
              QStringLiteral("2") + QLocale::system().decimalPoint() + QStringLiteral("5"));
}

// Texts and whole numbers show as the general conversion of the value writes
// them, byte for byte.
TEST(DisplayText, TextsAndWholeNumbersShowAsTheirConversion) {
    // The markup characters must come through unescaped, so escaping for HTML is not DisplayText's
    // work. The extremes of both integer types check the sign and the full number of digits.
    const QVariant values[] = {
        QVariant(QStringLiteral("a<b>&\"c'")),
        QVariant(QStringLiteral("Grüße Привет 日本 \U0001F600")),
        QVariant(QString(10000, u'z')),
        QVariant(QString()),
        QVariant(std::numeric_limits<qlonglong>::min()),
        QVariant(std::numeric_limits<qlonglong>::max()),
        QVariant(qlonglong(0)),
        QVariant(std::numeric_limits<int>::min()),
        QVariant(std::numeric_limits<int>::max()),
        QVariant(-1),
    };
    for (const QVariant& value : values) {
        EXPECT_EQ(DisplayText(value).toUtf8(), value.toString().toUtf8());
    }
}

TEST(DisplayText, DatesShowTheTimeExceptAtMidnight) {
    const QLocale locale = QLocale::system();
    const QDate day(2024, 3, 4);
    // The expected date is taken from the locale at run time, so the test does not depend on one
    // machine's date format.
    const QString date = locale.toString(day, QLocale::ShortFormat);
    EXPECT_EQ(DisplayDateTime(QDateTime(day, QTime(0, 0))), date);
    const QString withTime = DisplayDateTime(QDateTime(day, QTime(15, 16, 17)));
    EXPECT_TRUE(withTime.startsWith(date + QLatin1Char(' '))) << withTime.toStdString();
    // Only minutes and seconds are compared, because a locale may write the hour as 15 or as 3.
    EXPECT_TRUE(withTime.contains(QStringLiteral("16:17"))) << withTime.toStdString();
    EXPECT_EQ(DisplayText(QVariant(QDateTime(day, QTime(15, 16, 17)))), withTime);
    EXPECT_EQ(DisplayDateTime(QDateTime()), QString());
}

TEST(DisplayText, EachTimeShowsItsOwnDay) {
    const QLocale locale = QLocale::system();
    // The order matters: a day repeated, the next day, an earlier year, then the first day again.
    // A date text wrongly kept from the preceding call would show up here.
    const QDate days[] = {QDate(2024, 3, 4), QDate(2024, 3, 4), QDate(2024, 3, 5),
                          QDate(2023, 12, 31), QDate(2024, 3, 4)};
    for (const QDate& day : days) {
        EXPECT_EQ(DisplayDateTime(QDateTime(day, QTime(0, 0))),
                  locale.toString(day, QLocale::ShortFormat));
        EXPECT_TRUE(DisplayDateTime(QDateTime(day, QTime(9, 8, 7)))
                        .startsWith(locale.toString(day, QLocale::ShortFormat) + QLatin1Char(' ')));
    }
}

// A time stamp read as a date and time of day shows as the local value of
// that date and time; every time of a day shows as the system locale writes
// it in its long time format (without the zone).
TEST(DisplayText, TimeStampsShowAsTheSystemLocaleWritesThem) {
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Removes the zone letters together with the blanks before them: "h:mm:ss AP t" becomes
    // "h:mm:ss AP". The trim below covers a format that begins with the zone.
    format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    format = format.trimmed();
    const QDate day(2024, 5, 14);
    // Steps of 479,001 ms from 1 ms give 181 times over the day, with varying hours, minutes,
    // seconds and milliseconds. None is midnight, so each must show a time; even 00:00:00.001 does
    // not count as midnight.
    for (int ms = 1; ms < 24 * 3600 * 1000; ms += 59 * 1000 + 7 * 60 * 1000 + 1) {
        const QTime time = QTime::fromMSecsSinceStartOfDay(ms);
        SCOPED_TRACE(time.toString(Qt::ISODateWithMs).toStdString());
        const QString expected = locale.toString(day, QLocale::ShortFormat) + QLatin1Char(' ') +
                                 locale.toString(time, format);
        EXPECT_EQ(DisplayDateTime(QDateTime(day, time)), expected);
        EXPECT_EQ(DisplayDateTime(day, time), expected);
        // The last member counts nanoseconds, so milliseconds are multiplied by 1,000,000: 181 ms
        // becomes 181,000,000.
        const DbTimeStamp stamp{2024,
                                5,
                                14,
                                time.hour(),
                                time.minute(),
                                time.second(),
                                static_cast<std::uint32_t>(time.msec()) * 1000000u};
        EXPECT_EQ(DisplayText(QVariant::fromValue(stamp)), expected);
    }
    // The loop never reaches midnight, so the stamp that shows its date alone is checked
    // separately.
    EXPECT_EQ(DisplayText(QVariant::fromValue(DbTimeStamp{2024, 5, 14, 0, 0, 0, 0})),
              locale.toString(day, QLocale::ShortFormat));
}

// Appending to a buffer, fresh, emptied for reuse or holding text already,
// adds exactly the text DisplayDateTime gives.
TEST(DisplayText, AppendedTimesAreTheDisplayTexts) {
    // Declared outside the loops so that one buffer serves every combination of day and time and
    // starts with room from a longer text.
    QString reused = QStringLiteral("some earlier, longer row text to keep the room of");
    // The last day is invalid: appending must then agree with DisplayDateTime as well.
    for (const QDate day : {QDate(2024, 3, 4), QDate(2024, 3, 5), QDate(1999, 12, 31), QDate()}) {
        for (const QTime time : {QTime(0, 0), QTime(0, 0, 1), QTime(9, 8, 7, 6), QTime(12, 0),
                                 QTime(23, 59, 59, 999)}) {
            const QString expected = DisplayDateTime(day, time);
            QString fresh;
            AppendDisplayDateTime(fresh, day, time);
            EXPECT_EQ(fresh.toUtf8(), expected.toUtf8());
            // Empties the text but keeps the allocated room, which clear() would give up.
            reused.resize(0);
            AppendDisplayDateTime(reused, day, time);
            EXPECT_EQ(reused.toUtf8(), expected.toUtf8());
            // Text already in the buffer must stay in front, unchanged and unescaped.
            QString prefilled = QStringLiteral("<&>");
            AppendDisplayDateTime(prefilled, day, time);
            EXPECT_EQ(prefilled.toUtf8(), (QStringLiteral("<&>") + expected).toUtf8());
            // The QByteArray overload writes UTF-8 directly and must give the same bytes as
            // converting the finished string.
            QByteArray utf8 = "<&>";
            AppendDisplayDateTime(utf8, day, time);
            EXPECT_EQ(utf8, (QStringLiteral("<&>") + expected).toUtf8());
            // The stamp is built from the parts of the date, which an invalid day does not have.
            if (day.isValid()) {
                EXPECT_EQ(expected,
                          DisplayText(QVariant::fromValue(DbTimeStamp{
                              day.year(), day.month(), day.day(), time.hour(), time.minute(),
                              time.second(), std::uint32_t(time.msec()) * 1000000u})));
            }
        }
    }
}

// A field's display text appended as UTF-8 is DisplayText(field) as UTF-8,
// for every kind of value a row holds.
TEST(DisplayText, FieldsAppendedAsUtf8AreTheirDisplayTexts) {
    // A field's declared type and the value loaded into it. The two are separate because a
    // DateTime field may hold a DbTimeStamp, a QDateTime or a QDate.
    struct Case {
        DbFieldType type;
        QVariant value;
    };
    // Among the edge cases are typed nulls, an unpaired surrogate, which UTF-8 cannot represent
    // and which must be replaced just as toUtf8 does, a default-constructed time stamp, and a blob
    // with a byte that is not valid UTF-8.
    const Case cases[] = {
        {DbFieldType::String, DbNull(DbFieldType::String)},
        {DbFieldType::DateTime, DbNull(DbFieldType::DateTime)},
        {DbFieldType::Integer, DbNull(DbFieldType::Integer)},
        {DbFieldType::String, QVariant(QStringLiteral("a<b>&\"c'"))},
        {DbFieldType::String, QVariant(QStringLiteral("Gr\u00fc\u00dfe \u65e5\u672c \U0001F600"))},
        {DbFieldType::String, QVariant(QString::fromUtf16(u"x\xD800y"))},
        {DbFieldType::String, QVariant(QString(5000, u'z'))},
        {DbFieldType::String, QVariant(QStringLiteral(""))},
        {DbFieldType::Integer, QVariant(std::numeric_limits<qlonglong>::min())},
        {DbFieldType::Integer, QVariant(std::numeric_limits<qlonglong>::max())},
        {DbFieldType::Integer, QVariant(qlonglong(0))},
        {DbFieldType::Integer, QVariant(std::numeric_limits<int>::min())},
        {DbFieldType::Integer, QVariant(-7)},
        {DbFieldType::Float, QVariant(2.5)},
        {DbFieldType::DateTime, QVariant::fromValue(DbTimeStamp{2024, 5, 14, 0, 0, 0, 0})},
        {DbFieldType::DateTime,
         QVariant::fromValue(DbTimeStamp{2024, 5, 14, 23, 59, 59, 999000000})},
        {DbFieldType::DateTime, QVariant::fromValue(DbTimeStamp{})},
        {DbFieldType::DateTime, QVariant(QDateTime(QDate(2024, 3, 4), QTime(15, 16, 17)))},
        {DbFieldType::DateTime, QVariant(QDate(2024, 3, 4))},
        {DbFieldType::Blob, QVariant(QByteArray("b\xe9<"))},
    };
    for (const Case& c : cases) {
        DbField field(QStringLiteral("F"), c.type, 0, nullptr);
        field.Load(c.value);
        // The reference is DisplayText of the same field, so this test shows that both paths
        // agree, not that the text itself is right.
        const QString expected = DisplayText(field);
        // Names the failing case by its text, cut to 40 characters because one value is 5,000
        // long.
        SCOPED_TRACE(expected.left(40).toStdString());
        QByteArray out = "<&>";
        AppendDisplayText(out, field);
        EXPECT_EQ(out, (QStringLiteral("<&>") + expected).toUtf8());
    }
}

}  // namespace
}  // namespace tly::console
