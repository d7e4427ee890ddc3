// The date parser: reads a date-and-time text against a format of the
// letters Y M D H N S F T, leniently, as the product's stored formats expect.
#include "TlyError.h"
#include "tlytools.h"

namespace tly {
namespace {

// Reads a date-and-time text by walking it and its format side by side, one character each. Digits
// gather in one item per format letter, while month names and AM/PM designators gather as letters.
// After the walk, names and designators become numbers and the year is completed. A mismatch ends
// the walk early, and what was read up to there is kept only if it forms a whole date, a whole
// time or both. The month names, designators and time separator come from LocaleSettings, which
// start-up must have filled.
enum ItemIndex { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFraction, kDesignator };

int FormatLetterIndex(char16_t c) {
    switch (c) {
        case u'Y': return kYear;
        case u'M': return kMonth;
        case u'D': return kDay;
        case u'H': return kHour;
        case u'N': return kMinute;
        case u'S': return kSecond;
        case u'F': return kFraction;
        case u'T': return kDesignator;
        default: return -1;
    }
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Space, TAB to CR, U+0085, U+00A0 and the other Unicode spaces.
char16_t BlankFolded(char16_t c) {
    if (c == u' ' || (c >= 9 && c <= 13) || c == 0x85 || QChar(c).isSpace()) {
        return u' ';
    }
    return c;
}

// Changes only a to z, so the length and every position stay the same.
QString AsciiUpper(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - 32);
        }
    }
    return result;
}

// Shifts the digits read so far by one decimal place, so 2 followed by 4 gives 24. The digit count
// lets the parser tell the first digit of an item from later ones.
void AddDigit(TDTItem& item, char16_t digit) {
    item.value = static_cast<std::uint16_t>(item.value * 10 + (digit - u'0'));
    item.digits = static_cast<std::uint8_t>(item.digits + 1);
    item.parsed = true;
}

// The designator letters name the designator when they are the start of it,
// compared ignoring case.
bool NamesDesignator(const QString& letters, const QString& designator) {
    return !designator.isEmpty() && designator.startsWith(letters, Qt::CaseInsensitive);
}

}  // namespace

TSQLTimeStamp FormatStrToTimeStamp(const QString& text, const QString& format) {
    const TLocaleSettings& locale = LocaleSettings();
    const QString x = AsciiUpper(text);
    DItems items{};
    TSQLTimeStamp result;

    const char16_t timeSeparator =
        locale.TimeSeparator.isEmpty() ? u':' : locale.TimeSeparator[0].unicode();

    qsizetype i = 0;
    while (i < x.size() && x[i] == QLatin1Char(' ')) {
        ++i;
    }
    qsizetype j = 0;
    bool matching = true;
    // The walk ends when either side runs out, and that alone is no mismatch: with DD.MM.YYYY the
    // text 05.03 gives day 5, month 3 and the current year.
    while (matching && i < x.size() && j < format.size()) {
        char16_t f = format[j].unicode();
        ++j;
        if (f == u':') {
            f = timeSeparator;
        }
        const char16_t t = x[i].unicode();
        const int letter = FormatLetterIndex(f);
        if (letter >= 0) {
            TDTItem& item = items[letter];
            if (IsDigit(t)) {
                AddDigit(item, t);
                const bool letterRepeats = j < format.size() && format[j].unicode() == f;
                // A format letter standing alone takes up to two digits, so D reads both 5 and 12.
                // A repeated letter takes one digit per letter, so DD needs two.
                if (item.digits == 1 && !letterRepeats && i + 1 < x.size() &&
                    IsDigit(x[i + 1].unicode())) {
                    ++i;
                    AddDigit(item, x[i].unicode());
                }
            } else if (letter == kMonth || letter == kDesignator) {
                item.StrValue.append(QChar(t));
            } else {
                matching = false;
            }
        } else if (BlankFolded(t) != BlankFolded(f)) {
            matching = false;
        }
        if (matching) {
            ++i;
        }
    }

    TDTItem& month = items[kMonth];
    if (!month.StrValue.isEmpty()) {
        month.value = 13;
        for (int m = 0; m < 12; ++m) {
            // The first name that starts with the letters wins: with English names JU gives 6,
            // June. Start-up stores the names in upper case, which is why the text was upper-cased
            // before the walk.
            if (locale.LongMonthNames[m].startsWith(month.StrValue)) {
                month.value = static_cast<std::uint16_t>(m + 1);
                break;
            }
        }
    }

    TDTItem& hour = items[kHour];
    const QString& designator = items[kDesignator].StrValue;
    if (!designator.isEmpty()) {
        if (NamesDesignator(designator, locale.TimePMString)) {
            // 3 PM becomes 15 and 12 PM stays 12; below, 12 AM becomes 0. PM is tried first, so
            // letters that start both designators count as PM.
            if (hour.value <= 11) {
                hour.value = static_cast<std::uint16_t>(hour.value + 12);
            }
        } else if (NamesDesignator(designator, locale.TimeAMString)) {
            if (hour.value > 11) {
                hour.value = static_cast<std::uint16_t>(hour.value - 12);
            }
        }
    }

    int year = items[kYear].value;
    if (matching) {
        if (!items[kYear].parsed) {
            year = CurrentYear();
        } else if (year >= 1 && year <= 99) {
            const int window = locale.TwoDigitYearCenturyWindow;
            const int century = CurrentYear() - window;
            // With the current year 2024 and a window of 50, the earliest year is 1974: 80 becomes
            // 1980, while 24 first becomes 1924 and then moves on to 2024. A window of 0 keeps the
            // current century.
            year += (century / 100) * 100;
            if (window > 0 && year < century) {
                year += 100;
            }
        }
    } else {
        const TDTItem& day = items[kDay];
        const TDTItem& minute = items[kMinute];
        // Month and day must both have digits or both have none, and likewise hour and minute. On
        // this path the year stays as read, without default or century.
        const bool accepted = ((month.parsed && day.parsed) || (hour.parsed && minute.parsed)) &&
                              month.parsed == day.parsed && hour.parsed == minute.parsed &&
                              month.value <= 12;
        if (!accepted) {
            throw TlyError(QStringLiteral("'%1' is not a valid date and/or time (format: %2)")
                               .arg(x, format));
        }
    }

    result.Year = static_cast<std::uint16_t>(year);
    result.Month = month.value;
    result.Day = items[kDay].value;
    result.Hour = hour.value;
    result.Minute = items[kMinute].value;
    result.Second = items[kSecond].value;
    result.Fractions = items[kFraction].value;
    return result;
}

}  // namespace tly
