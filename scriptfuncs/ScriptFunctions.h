// The native routines behind the "TLY" script functions: text, number and
// value, and XML text functions. Each takes and returns plain C++/Qt values;
// jvInterpreter_tly reads the script arguments and calls them.
// Positions count from 1; a "character" is one UTF-16 unit.
#pragma once

#include "FormatSettings.h"

#include <QString>

#include <cstdint>

namespace tly::script {

// Longest text the functions that build text by count will make; a longer
// result is refused with a ScriptError instead of exhausting memory.
inline constexpr qsizetype kMaxBuiltLength = qsizetype(1) << 30;

// Text
QString UpperCase(const QString& s);  // each unit mapped on its own: the length stays
QString LowerCase(const QString& s);
QString ProperCase(const QString& s);
QString Replace(const QString& s, const QString& oldPattern, const QString& newPattern);
bool RegularExpression(const QString& s, const QString& expression);
QString SubString(const QString& s, std::int32_t index, std::int32_t count);
QString LeftString(const QString& s, std::int32_t count);
QString RightString(const QString& s, std::int32_t count);
QString StrGetLine(const QString& s, std::int32_t fieldNo, const QString& delimiter,
                   const QString& quote);
QString MakeString(QChar c, std::int32_t count);
QString AddCharLeft(QChar c, const QString& s, std::int32_t count);
QString AddCharRight(QChar c, const QString& s, std::int32_t count);
QString DeleteSpaces(const QString& s);
QString DeleteCharacters(const QString& s, const QString& charactersToDelete);
QString KeepCharacters(const QString& s, const QString& charactersToKeep);
QString DeleteLeadingCharacters(const QString& s, const QString& charactersToDelete);
QString DeleteTrailingCharacters(const QString& s, const QString& charactersToDelete);
QString Delete(const QString& s, std::int32_t index, std::int32_t count);
QString LeftDelete(const QString& s, std::int32_t length);
QString RightDelete(const QString& s, std::int32_t length);
QString EnsurePrefix(const QString& s, const QString& prefix);
QString EnsureSuffix(const QString& s, const QString& suffix);
QString EnsureNoPrefix(const QString& s, const QString& prefix);
QString EnsureNoSuffix(const QString& s, const QString& suffix);
QString EscapeString(const QString& s);
QString UnEscapeString(const QString& s);

// Number and value
std::int8_t Sign(double value);
double StringToNumber(const QString& s, const TFormatSettings& settings);  // throws ScriptError
QString NumberToString(double value, const TFormatSettings& settings);
QString GUID();

// XML text
QString EncodeXMLElement(const QString& s, const QString& elementName);
QString DecodeXMLElement(const QString& s, const QString& elementName);
QString EncodeXMLAttribute(const QString& s, const QString& attributeName);
QString DecodeXMLAttribute(const QString& s, const QString& attributeName);
QString EncodeXMLString(const QString& s);
QString DecodeXMLString(const QString& s);

}  // namespace tly::script
