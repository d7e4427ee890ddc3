/*
 * Converts script values from one kind to another and parses the number texts that scripts
 * contain. The main readings switch on kind(), the index of the variant that holds the value, so
 * the enumeration and the variant's alternatives must stay in the same order. Overloads without
 * settings fetch the format settings in force and pass them to the overload that does the work,
 * with shortcuts for kinds that need none. Text goes on to the parsers at the end, and a value
 * that cannot be read as the wanted kind ends in ThrowConversion. The readings leave the value
 * itself unchanged.
 */
#include "ScriptValue.h"

#include "AnsiCodePage.h"
#include "ConnectionParameters.h"
#include "DateTimeFormat.h"
#include "FormatSettings.h"
#include "GeneralNumber.h"

#include <QHash>

#include <cmath>
#include <limits>

namespace tly {
namespace {

using Kind = ScriptValue::Kind;

// A short, printable excerpt of a value for conversion errors.
QString Excerpt(const QString& text) {
    // A text of 41 units is cut to 40 and gets the dots, so an excerpt is at most 43 units long.
    constexpr qsizetype kMax = 40;
    return text.size() <= kMax ? text : text.left(kMax) + QStringLiteral("...");
}

// Space and tab are the blanks allowed around a number, so ParseScriptNumber refuses "1.5"
// followed by a line break. The trimmed() calls in toInt64 and toBoolean strip line breaks as
// well.
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Must hold before a double is cast to a 64-bit integer, because an out-of-range cast is undefined
// in C++. NaN fails both comparisons and so counts as out of range.
bool InRange64(double v) {
    // 2^63 itself is out of range; every double below it converts.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

}  // namespace

// Boolean does not count as an integer although it reads as -1 or 0, so it takes the general path
// in toInt64.
bool ScriptValue::isIntegerKind() const {
    switch (kind()) {
        case Kind::Int8:
        case Kind::Int16:
        case Kind::UInt16:
        case Kind::Int32:
        case Kind::Int64:
            return true;
        default:
            return false;
    }
}

QString ScriptValue::KindName(Kind kind) {
    switch (kind) {
        case Kind::Empty:
            return QStringLiteral("Empty");
        case Kind::Boolean:
            return QStringLiteral("Boolean");
        case Kind::Int8:
            return QStringLiteral("Int8");
        case Kind::Int16:
            return QStringLiteral("Int16");
        case Kind::UInt16:
            return QStringLiteral("UInt16");
        case Kind::Int32:
            return QStringLiteral("Int32");
        case Kind::Int64:
            return QStringLiteral("Int64");
        case Kind::Double:
            return QStringLiteral("Double");
        case Kind::DateTime:
            return QStringLiteral("DateTime");
        case Kind::Text:
            return QStringLiteral("Text");
        case Kind::Ansi:
            return QStringLiteral("AnsiText");
    }
    // Reached for a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new kind has no name yet.
    return QString();
}

// Widens the stored integer with its value kept: a UInt16 of 65535 stays 65535. Other kinds give 0
// instead of an error, so callers rule them out first.
std::int64_t ScriptValue::asInt64() const {
    switch (kind()) {
        case Kind::Int8:
            return std::get<std::int8_t>(data_);
        case Kind::Int16:
            return std::get<std::int16_t>(data_);
        case Kind::UInt16:
            return std::get<std::uint16_t>(data_);
        case Kind::Int32:
            return std::get<std::int32_t>(data_);
        case Kind::Int64:
            return std::get<std::int64_t>(data_);
        default:
            return 0;
    }
}

void ScriptValue::ThrowConversion(Kind target) const {
    QString message = QStringLiteral("Could not convert a value of type %1 into type %2")
                          .arg(KindName(kind()), KindName(target));
    // The excerpt is filled into its own piece and then appended, so a "%1" inside the script's
    // text is not taken for a placeholder of the message.
    if (kind() == Kind::Text || kind() == Kind::Ansi) {
        message += QStringLiteral(": '%1'").arg(Excerpt(toText()));
    } else if (kind() == Kind::Double) {
        message += QStringLiteral(": %1").arg(asDouble());
    }
    throw ScriptError(message);
}

QString ScriptValue::toText() const {
    if (kind() == Kind::Text) {
        return asText();  // the common case needs no settings
    }
    return toText(*FormatSettings());
}

QString ScriptValue::toText(const TFormatSettings& settings) const {
    switch (kind()) {
        case Kind::Empty:
            return QString();
        case Kind::Boolean:
            // The words do not read back as numbers: toNumber gives -1 for the Boolean True but
            // refuses the text "True". toBoolean accepts both.
            return asBoolean() ? QStringLiteral("True") : QStringLiteral("False");
        case Kind::Double:
            return FormatGeneralNumber(asDouble(), settings.DecimalSeparator);
        case Kind::DateTime:
            return FormatScriptDateTime(asDays(), QStringLiteral("c"), settings);
        case Kind::Text:
            return asText();
        case Kind::Ansi:
            return FromAnsi(asAnsi());
        default:
            return QString::number(asInt64());
    }
}

QByteArray ScriptValue::toAnsiText() const {
    // Stored bytes are returned as they are, since decoding and encoding them again could change
    // bytes that the code page does not map both ways.
    if (kind() == Kind::Ansi) {
        return asAnsi();
    }
    return ToAnsi(toText());
}

QChar ScriptValue::toChar() const {
    // front() needs a non-empty text, hence the test. For a character that takes two UTF-16 units
    // this gives the first unit, half of a surrogate pair.
    const QString text = toText();
    return text.isEmpty() ? QChar() : text.front();
}

std::int32_t ScriptValue::toInteger() const {
    const std::int64_t value = toInt64();
    // The range is tested before narrowing, so 2147483648 is refused and does not wrap to a
    // negative number. Text that is no number has already failed in toInt64, with Int64 named as
    // the target.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        ThrowConversion(Kind::Int32);
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t ScriptValue::toInt64() const {
    if (isIntegerKind()) {
        return asInt64();
    }
    return toInt64(*FormatSettings());
}

std::int64_t ScriptValue::toInt64(const TFormatSettings& settings) const {
    switch (kind()) {
        case Kind::Empty:
            return 0;
        case Kind::Boolean:
            return asBoolean() ? -1 : 0;  // the suite's stored truth: -1
        case Kind::Double:
        case Kind::DateTime: {
            // Rounded half to even, as the interpreter's value conversions do.
            const double rounded = std::nearbyint(kind() == Kind::Double ? asDouble() : asDays());
            if (!InRange64(rounded)) {
                ThrowConversion(Kind::Int64);
            }
            return static_cast<std::int64_t>(rounded);
        }
        case Kind::Text:
        case Kind::Ansi: {
            const QString text = toText(settings);
            bool ok = false;
            // Whole numbers are tried first because a double has 53 bits of precision:
            // 9007199254740993 stays exact here but would turn into 9007199254740992 as a double.
            // Text such as "1e3" falls through to the number parser and gives 1000.
            const qlonglong whole = text.trimmed().toLongLong(&ok, 10);
            if (ok) {
                return whole;
            }
            double number = 0;
            if (ParseScriptNumber(text, settings.DecimalSeparator, &number) &&
                InRange64(std::nearbyint(number))) {
                return static_cast<std::int64_t>(std::nearbyint(number));
            }
            ThrowConversion(Kind::Int64);
        }
        default:
            return asInt64();
    }
}

std::int32_t ScriptValue::toIntegerText() const {
    std::int32_t value = 0;
    // Goes through the text form whatever the kind, which is stricter than toInteger: with a point
    // as separator, the text "2.5" gives 2 there and an error here.
    if (!ParseScriptInteger(toText(), &value)) {
        ThrowConversion(Kind::Int32);
    }
    return value;
}

std::int64_t ScriptValue::toInt64Text() const {
    // The parser's own error is replaced, so the script sees the same message form as for other
    // failed conversions.
    try {
        return StrToInt64Value(toText());
    } catch (const TlyError&) {
        ThrowConversion(Kind::Int64);
    }
}

ScriptValue ScriptValue::Negated() const {
    switch (kind()) {
        case Kind::Empty:
            return Int32(0);
        case Kind::Double:
            return Double(-asDouble());
        case Kind::DateTime:
            return Double(-asDays());
        case Kind::Text:
        case Kind::Ansi: {
            // Whole numbers stay exact; anything else is read as a number.
            std::int64_t whole = 0;
            try {
                whole = StrToInt64Value(toText());
            } catch (const TlyError&) {
                // toNumber may throw in turn, so text that is no number at all leaves as a
                // ScriptError.
                return Double(-toNumber());
            }
            // The lowest Int64 has no positive counterpart and negating it would overflow. As a
            // double it becomes exactly 9223372036854775808.
            return whole == std::numeric_limits<std::int64_t>::min()
                       ? Double(-static_cast<double>(whole))
                       : Int64(-whole);
        }
        case Kind::Boolean:
            return Int32(asBoolean() ? 1 : 0);  // True reads as -1
        default: {
            const std::int64_t value = asInt64();
            if (value == std::numeric_limits<std::int64_t>::min()) {
                return Double(-static_cast<double>(value));
            }
            // The result is Int64 even for narrow kinds: Int8 -128 becomes 128, which an Int8
            // could not hold.
            return Int64(-value);
        }
    }
}

double ScriptValue::toNumber() const {
    return toNumber(*FormatSettings());
}

double ScriptValue::toNumber(const TFormatSettings& settings) const {
    switch (kind()) {
        case Kind::Empty:
            return 0;
        case Kind::Boolean:
            return asBoolean() ? -1 : 0;
        case Kind::Double:
            return asDouble();
        case Kind::DateTime:
            return asDays();
        case Kind::Text:
        case Kind::Ansi: {
            double value = 0;
            if (!ParseScriptNumber(toText(settings), settings.DecimalSeparator, &value)) {
                ThrowConversion(Kind::Double);
            }
            return value;
        }
        default:
            // Beyond 2^53 this may round to the nearest double, so exact large integers need
            // toInt64.
            return static_cast<double>(asInt64());
    }
}

bool ScriptValue::toBoolean() const {
    return toBoolean(*FormatSettings());
}

bool ScriptValue::toBoolean(const TFormatSettings& settings) const {
    switch (kind()) {
        case Kind::Empty:
            return false;
        case Kind::Boolean:
            return asBoolean();
        case Kind::Double:
            return asDouble() != 0;
        case Kind::DateTime:
            return asDays() != 0;
        case Kind::Text:
        case Kind::Ansi: {
            // An empty text is an error, although the Empty kind reads as false: it is neither
            // word and has no digits. "0" gives false and "-1" gives true.
            const QString text = toText(settings).trimmed();
            if (text.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) {
                return true;
            }
            if (text.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0) {
                return false;
            }
            double value = 0;
            if (ParseScriptNumber(text, settings.DecimalSeparator, &value)) {
                return value != 0;
            }
            ThrowConversion(Kind::Boolean);
        }
        default:
            return asInt64() != 0;
    }
}

// Walks the text once and copies the accepted parts, with the separator turned into a point. With
// a comma as separator, "-1,5e2" becomes "-1.5e2" and gives -150, while "1.5" stops at the point
// and fails. On failure *value keeps what it held.
bool ParseScriptNumber(const QString& text, QChar decimalSeparator, double* value) {
    // Checked by hand, then handed to the C conversion with a point.
    std::string plain;
    plain.reserve(static_cast<size_t>(text.size()));
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        plain.push_back(static_cast<char>(text[i++].unicode()));
    }
    int digits = 0;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        plain.push_back(static_cast<char>(text[i++].unicode()));
        ++digits;
    }
    if (i < n && text[i] == decimalSeparator) {
        plain.push_back('.');
        ++i;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            plain.push_back(static_cast<char>(text[i++].unicode()));
            ++digits;
        }
    }
    // The count covers both sides of the separator, so "5." and ".5" pass while "." and "-" fail.
    if (digits == 0) {
        return false;
    }
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        plain.push_back('e');
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
            plain.push_back(static_cast<char>(text[i++].unicode()));
        }
        int exponentDigits = 0;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            plain.push_back(static_cast<char>(text[i++].unicode()));
            ++exponentDigits;
        }
        // An exponent needs a digit of its own: "1e" and "1e+" are refused.
        if (exponentDigits == 0) {
            return false;
        }
    }
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    if (i != n) {
        return false;
    }
    bool ok = false;
    const double parsed = QByteArray::fromStdString(plain).toDouble(&ok);  // C locale
    // A well-formed text can still be too large, such as "1e999", so a successful parse gives a
    // finite number.
    if (!ok || !std::isfinite(parsed)) {
        return false;
    }
    *value = parsed;
    return true;
}

// Turns the parser's exception into a result. The assignment follows a successful parse, so *value
// is unchanged on failure.
bool ParseScriptInteger(const QString& text, std::int32_t* value) {
    try {
        *value = StrToIntValue(text);
        return true;
    } catch (const TlyError&) {
        return false;
    }
}

}  // namespace tly
