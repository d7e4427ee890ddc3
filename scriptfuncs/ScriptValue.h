// The value that the script interpreter evaluates, passes to functions and
// returns, and its conversions. A value is empty, a truth value, an integer
// of 8, 16 (signed or not), 32 or 64 bits, a double, a date-time (a day
// count since 30 December 1899, the time as the fraction), a UTF-16 text or
// an ANSI byte string (so that file contents round-trip unchanged).
#pragma once

#include "TlyError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>

namespace tly {

struct TFormatSettings;

// An error raised while a script is evaluated: by the interpreter (argument
// counts, conversions, syntax) or by a function.
class ScriptError : public TlyError {
  public:
    using TlyError::TlyError;
};

// A date-time value: days since 1899-12-30, the time of day as the fraction.
struct ScriptDateTime {
    double days = 0;
    bool operator==(const ScriptDateTime&) const = default;
};

class ScriptValue {
  public:
    enum class Kind {
        Empty,
        Boolean,
        Int8,
        Int16,
        UInt16,
        Int32,
        Int64,
        Double,
        DateTime,
        Text,
        Ansi
    };

    ScriptValue() = default;
    static ScriptValue Boolean(bool value) { return ScriptValue(value); }
    static ScriptValue Int8(std::int8_t value) { return ScriptValue(value); }
    static ScriptValue Int16(std::int16_t value) { return ScriptValue(value); }
    static ScriptValue UInt16(std::uint16_t value) { return ScriptValue(value); }
    static ScriptValue Int32(std::int32_t value) { return ScriptValue(value); }
    static ScriptValue Int64(std::int64_t value) { return ScriptValue(value); }
    static ScriptValue Double(double value) { return ScriptValue(value); }
    static ScriptValue DateTime(double days) { return ScriptValue(ScriptDateTime{days}); }
    static ScriptValue Text(QString value) { return ScriptValue(std::move(value)); }
    static ScriptValue Ansi(QByteArray value) { return ScriptValue(std::move(value)); }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isEmpty() const { return kind() == Kind::Empty; }
    // Int8, Int16, UInt16, Int32 or Int64.
    bool isIntegerKind() const;
    // The kind's name as conversion errors write it ("Text", "Int32" ...).
    static QString KindName(Kind kind);

    // The readings of a function argument. Each throws ScriptError naming
    // both kinds when the value does not convert. Those that need
    // separators or names use the format settings in force.
    QString toText() const;
    QByteArray toAnsiText() const;  // "?" for a character the code page lacks
    QChar toChar() const;           // the first character; QChar() for empty text
    std::int32_t toInteger() const;
    std::int64_t toInt64() const;
    std::int32_t toIntegerText() const;  // the text parsed as a decimal 32-bit integer
    std::int64_t toInt64Text() const;    // the same for the 64-bit range
    double toNumber() const;
    bool toBoolean() const;

    // The value multiplied by -1 as the interpreter multiplies values:
    // integers stay integers (Int64, or Double for the lowest Int64), a
    // number or date-time becomes a Double, text is read as a whole number
    // or else as a number (a conversion error when it is none), Empty gives
    // Int32 0.
    ScriptValue Negated() const;

    // The same conversions against given settings.
    QString toText(const TFormatSettings& settings) const;
    double toNumber(const TFormatSettings& settings) const;
    std::int64_t toInt64(const TFormatSettings& settings) const;
    bool toBoolean(const TFormatSettings& settings) const;

    // Read access to the stored value of a kind (undefined for another kind).
    bool asBoolean() const { return std::get<bool>(data_); }
    std::int64_t asInt64() const;  // any integer kind, widened
    double asDouble() const { return std::get<double>(data_); }
    double asDays() const { return std::get<ScriptDateTime>(data_).days; }
    const QString& asText() const { return std::get<QString>(data_); }
    const QByteArray& asAnsi() const { return std::get<QByteArray>(data_); }

    bool operator==(const ScriptValue&) const = default;

  private:
    using Data =
        std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::uint16_t, std::int32_t,
                     std::int64_t, double, ScriptDateTime, QString, QByteArray>;
    template <typename T>
    explicit ScriptValue(T value) : data_(std::move(value)) {}

    [[noreturn]] void ThrowConversion(Kind target) const;

    Data data_;
};

// Text parsed as a number: optional blanks and sign, digits with the given
// decimal separator, an optional exponent with "E" or "e", trailing blanks;
// no thousands separators. False for anything else.
bool ParseScriptNumber(const QString& text, QChar decimalSeparator, double* value);

// Text with a decimal 32-bit integer (blanks and sign allowed), as the
// platform's text-to-integer conversion reads it. False for anything else.
bool ParseScriptInteger(const QString& text, std::int32_t* value);

}  // namespace tly
