/*
 * Makes the native routines callable from scripts through a table that pairs each script name with
 * a callback and a parameter count. RegisterScriptFunctions adds the rows to an adapter, and
 * StartupScriptFunctions does this for the global one. On a call, the callback converts its
 * arguments with the ScriptValue readings, hands plain values to a routine and wraps the answer in
 * the kind the script is to see. Templates serve groups of functions that differ just in the
 * routine or the date field. The callbacks keep no state between calls; those that need format
 * settings fetch the ones in force.
 */
#include "jvInterpreter_tly.h"

#include "DateTimeFunctions.h"
#include "FileFunctions.h"
#include "FormatSettings.h"
#include "ScriptFunctions.h"
#include "tlyToolsCRC.h"

namespace tly {
namespace {

namespace s = tly::script;
using Args = TJvInterpreterArgs;
using V = ScriptValue;

// The index counts from 0, unlike text positions in the script functions, and must stay below the
// paramCount of the function's row.
QString Text(const Args& a, int i) {
    return a.Values(i).toText();
}
// Takes whatever toInteger takes: the number 2.5 rounds to 2 and True gives -1. Callbacks that
// want a strict whole number call toIntegerText instead.
std::int32_t Int(const Args& a, int i) {
    return a.Values(i).toInteger();
}

// Each callback reads its arguments in order, computes, and writes the
// result once at the end; a conversion error leaves the result untouched.

void UpperCase(V& r, Args& a) {
    r = V::Text(s::UpperCase(Text(a, 0)));
}
void LowerCase(V& r, Args& a) {
    r = V::Text(s::LowerCase(Text(a, 0)));
}
void Replace(V& r, Args& a) {
    // Earlier arguments go into locals because C++ does not fix the order in which the arguments
    // of one call are evaluated. With just the last one read inside the call, the first argument
    // that fails to convert is the one reported.
    const QString text = Text(a, 0);
    const QString oldPattern = Text(a, 1);
    r = V::Text(s::Replace(text, oldPattern, Text(a, 2)));
}
void SubString(V& r, Args& a) {
    const QString text = Text(a, 0);
    const std::int32_t index = Int(a, 1);
    r = V::Text(s::SubString(text, index, Int(a, 2)));
}
void RightString(V& r, Args& a) {
    const QString text = Text(a, 0);
    r = V::Text(s::RightString(text, Int(a, 1)));
}
void LeftString(V& r, Args& a) {
    const QString text = Text(a, 0);
    r = V::Text(s::LeftString(text, Int(a, 1)));
}
void AddCharLeft(V& r, Args& a) {
    // toChar takes the first character of a longer text, so "ab" counts as "a", and gives the null
    // character for an empty text.
    const QChar c = a.Values(0).toChar();
    const QString text = Text(a, 1);
    r = V::Text(s::AddCharLeft(c, text, Int(a, 2)));
}
void AddCharRight(V& r, Args& a) {
    const QChar c = a.Values(0).toChar();
    const QString text = Text(a, 1);
    r = V::Text(s::AddCharRight(c, text, Int(a, 2)));
}
void MakeString(V& r, Args& a) {
    const QChar c = a.Values(0).toChar();
    r = V::Text(s::MakeString(c, Int(a, 1)));
}
void DeleteSpaces(V& r, Args& a) {
    r = V::Text(s::DeleteSpaces(Text(a, 0)));
}
void ProperCase(V& r, Args& a) {
    r = V::Text(s::ProperCase(Text(a, 0)));
}
void Sign(V& r, Args& a) {
    r = V::Int8(s::Sign(a.Values(0).toNumber()));
}
void StringToNumber(V& r, Args& a) {
    // Writing the argument as text and parsing it both use the settings in force, so a Double
    // argument is written with the decimal separator that the parser is then given.
    const QString text = Text(a, 0);
    r = V::Double(s::StringToNumber(text, *FormatSettings()));
}
// Integer-kind values are written exactly; everything else is read as a
// number and written in the general format.
void NumberToString(V& r, Args& a) {
    const V& value = a.Values(0);
    // An integer such as 9007199254740993 would lose its last digit on the way through a double.
    // IntegerToString shares this callback, so that name takes fractions too.
    if (value.isIntegerKind()) {
        r = V::Text(QString::number(value.asInt64()));
        return;
    }
    // Held in a local so that reading the value and formatting it use the same settings.
    const auto settings = FormatSettings();
    r = V::Text(s::NumberToString(value.toNumber(*settings), *settings));
}
void StringToInteger(V& r, Args& a) {
    // The strict reading: the text "2.5" is an error here and is not rounded.
    r = V::Int32(a.Values(0).toIntegerText());
}
void Iif(V& r, Args& a) {
    // The chosen value is copied with its kind, so the two alternatives may be of different kinds.
    // A condition that is neither a truth word nor a number raises an error.
    r = a.Values(0).toBoolean() ? a.Values(1) : a.Values(2);
}
void StrGetLine(V& r, Args& a) {
    const QString text = Text(a, 0);
    const std::int32_t fieldNo = Int(a, 1);
    const QString delimiter = Text(a, 2);
    // Delimiter and quote are passed on as whole texts, not cut to one character by toChar.
    r = V::Text(s::StrGetLine(text, fieldNo, delimiter, Text(a, 3)));
}

// Date and time

template <char Letter>
void DateFieldValue(V& r, Args& a) {
    // The field letter is a template argument because a callback receives just the result and the
    // arguments, with no room for extra data. Minutes use N, as M is the month.
    const QString date = Text(a, 0);
    r = V::UInt16(s::DateField(date, Text(a, 1), Letter));
}
// The text twin of DateFieldValue. QString::number adds no leading zero, so month 5 gives "5" and
// not "05".
template <char Letter>
void DateFieldText(V& r, Args& a) {
    const QString date = Text(a, 0);
    r = V::Text(QString::number(s::DateField(date, Text(a, 1), Letter)));
}
// The common part of IncDateS and DecDateS, which differ in the sign of the amount. changeBy is
// handed on as a ScriptValue without conversion, so a whole amount can keep its integer kind.
void IncDate(V& r, Args& a, const V& changeBy) {
    const QString date = Text(a, 0);
    const QString format = Text(a, 1);
    const QString changeType = Text(a, 2);
    r = V::Text(s::IncDateS(date, format, changeType, changeBy, *FormatSettings()));
}
void IncDateS(V& r, Args& a) {
    IncDate(r, a, a.Values(3));
}
void DecDateS(V& r, Args& a) {
    // Subtracting is adding the negated amount: 3 becomes -3, and the text "3" becomes the Int64
    // -3. Text that is no number fails here, before IncDate reads the date.
    IncDate(r, a, a.Values(3).Negated());
}
void DateDiffS(V& r, Args& a) {
    // Read ahead of the other four, which leaves Text(a, 3) as the single reading inside the call
    // below.
    const QString changeType = Text(a, 4);
    const QString date1 = Text(a, 0);
    const QString format1 = Text(a, 1);
    const QString date2 = Text(a, 2);
    std::optional<V> distance = s::DateDiffS(date1, format1, date2, Text(a, 3), changeType);
    // Without a distance nothing is written, and the script gets whatever the result held before
    // the call.
    if (distance) {
        r = std::move(*distance);
    }
}
void GetSystemDate(V& r, Args& a) {
    r = V::Text(s::GetSystemDate(Text(a, 0), *FormatSettings()));
}
void FormatStrToDate(V& r, Args& a) {
    const QString text = Text(a, 0);
    // The result is a DateTime, which LocalDateTimeToUTC and UTCToLocalDateTime can take directly
    // as a day count.
    r = V::DateTime(s::FormatStrToDate(text, Text(a, 1)));
}
void DateToEpoch(V& r, Args& a) {
    const QString date = Text(a, 0);
    // The epoch value is returned as decimal text, a form that EpochToDate reads back.
    r = V::Text(QString::number(s::DateToEpoch(date, Text(a, 1))));
}
void EpochToDate(V& r, Args& a) {
    // toInt64Text keeps the full 64-bit range, so epoch values above 2147483647 are accepted.
    r = V::Text(s::EpochToDate(a.Values(0).toInt64Text(), *FormatSettings()));
}
void UTCToLocalDateTime(V& r, Args& a) {
    // toNumber takes a DateTime as its day count and also accepts a plain number. A written date
    // such as "2024-01-31" is refused, so it has to go through FormatStrToDate first. The time
    // zone is asked for again on each call.
    r = V::DateTime(s::UTCToLocalDateTime(a.Values(0).toNumber(), s::SystemTimeZone()));
}
void LocalDateTimeToUTC(V& r, Args& a) {
    r = V::DateTime(s::LocalDateTimeToUTC(a.Values(0).toNumber(), s::SystemTimeZone()));
}

// Files and process

void CommandLineParameter(V& r, Args& a) {
    r = V::Text(s::CommandLineParameter(Int(a, 0)));
}
void FileSize(V& r, Args& a) {
    // Int64, because an Int32 would end at 2147483647 bytes, just below 2 GiB.
    r = V::Int64(s::FileSize(Text(a, 0)));
}
void FileLine(V& r, Args& a) {
    const QString fileName = Text(a, 0);
    r = V::Text(s::FileLine(fileName, Int(a, 1)));
}
void CopyFile(V& r, Args& a) {
    const QString source = Text(a, 0);
    const QString target = Text(a, 1);
    // The third argument may be a truth value, a number or the word itself: True, 1 and "true"
    // count the same.
    r = V::Boolean(s::CopyFile(source, target, a.Values(2).toBoolean()));
}
void FileToString(V& r, Args& a) {
    // The Ansi kind keeps the file's bytes undecoded. StringToFile reads its text with toAnsiText,
    // which returns such bytes unchanged, so content can pass from one to the other without a code
    // page conversion.
    r = V::Ansi(s::FileToString(Text(a, 0)));
}
// The result parameter is unnamed because nothing is returned; it stays as the interpreter set it.
void StringToFile(V&, Args& a) {
    const QString fileName = Text(a, 0);
    s::StringToFile(fileName, a.Values(1).toAnsiText());
}
void GetExcelCellValue(V& r, Args& a) {
    const QString fileName = Text(a, 0);
    const QString sheet = Text(a, 1);
    r = V::Text(s::GetExcelCellValue(fileName, sheet, Text(a, 2)));
}
void ReleaseMemory(V&, Args&) {
    s::ReleaseMemory();
}

// Each table row picks its algorithm as the template argument. The digest covers the ANSI bytes of
// the text, not its UTF-16 units, so a character the code page lacks is hashed as "?" and texts
// that differ just in such characters get the same digest. The bytes stay in a local because
// Digest receives a view that does not own them.
template <QString (*Digest)(QByteArrayView, int)>
void DigestOfText(V& r, Args& a) {
    const QByteArray bytes = a.Values(0).toAnsiText();
    r = V::Text(Digest(bytes, Int(a, 1)));
}
// Here the first argument is a file name, passed on as text without the ANSI conversion that
// DigestOfText makes.
template <QString (*Digest)(const QString&, int)>
void DigestOfFile(V& r, Args& a) {
    const QString fileName = Text(a, 0);
    r = V::Text(Digest(fileName, Int(a, 1)));
}

void GUID(V& r, Args&) {
    r = V::Text(s::GUID());
}

using TextPairFn = QString (*)(const QString&, const QString&);
// Serves routines that take two texts and return one. With the routine as template argument, each
// instance has the plain callback type the table needs, so a new function of this shape needs just
// a row in kRows.
template <TextPairFn F>
void TextPair(V& r, Args& a) {
    const QString text = Text(a, 0);
    r = V::Text(F(text, Text(a, 1)));
}

void Delete(V& r, Args& a) {
    const QString text = Text(a, 0);
    // Index and count are read strictly, unlike in SubString: with a point as separator, the text
    // "2.5" is an error here and counts as 2 there.
    const std::int32_t index = a.Values(1).toIntegerText();
    r = V::Text(s::Delete(text, index, a.Values(2).toIntegerText()));
}
void EscapeString(V& r, Args& a) {
    r = V::Text(s::EscapeString(Text(a, 0)));
}
void UnEscapeString(V& r, Args& a) {
    r = V::Text(s::UnEscapeString(Text(a, 0)));
}
void LeftDelete(V& r, Args& a) {
    const QString text = Text(a, 0);
    // The length is read strictly, as in Delete, while RightDelete takes a number that toInteger
    // may round.
    r = V::Text(s::LeftDelete(text, a.Values(1).toIntegerText()));
}
// Uses the same routine as the script function AddCharLeft, but the script passes text, length and
// character in that order.
void LeftPad(V& r, Args& a) {
    const QString text = Text(a, 0);
    const std::int32_t length = Int(a, 1);
    r = V::Text(s::AddCharLeft(a.Values(2).toChar(), text, length));
}
void RightDelete(V& r, Args& a) {
    const QString text = Text(a, 0);
    r = V::Text(s::RightDelete(text, Int(a, 1)));
}
// The counterpart of LeftPad, built on AddCharRight with the same argument order.
void RightPad(V& r, Args& a) {
    const QString text = Text(a, 0);
    const std::int32_t length = Int(a, 1);
    r = V::Text(s::AddCharRight(a.Values(2).toChar(), text, length));
}
void RegularExpression(V& r, Args& a) {
    const QString text = Text(a, 0);
    // The Boolean result can serve directly as the condition of Iif.
    r = V::Boolean(s::RegularExpression(text, Text(a, 1)));
}
void EncodeXMLString(V& r, Args& a) {
    r = V::Text(s::EncodeXMLString(Text(a, 0)));
}
void DecodeXMLString(V& r, Args& a) {
    r = V::Text(s::DecodeXMLString(Text(a, 0)));
}

// Describes one script function. paramCount must cover the highest index its callback reads:
// LeftPad reads Values(2), so its count is 3. One callback may stand in several rows, as
// ProperCase does for FirstUp. The name points to a string literal, which lives as long as the
// program.
struct Row {
    const char* name;
    TJvInterpreterAdapterGetValue callback;
    int paramCount;
};

// The catalogue's order.
const Row kRows[] = {
    {"UpperCase", UpperCase, 1},
    {"LowerCase", LowerCase, 1},
    {"Replace", Replace, 3},
    {"SubString", SubString, 3},
    {"RightString", RightString, 2},
    {"LeftString", LeftString, 2},
    {"AddCharLeft", AddCharLeft, 3},
    {"AddCharRight", AddCharRight, 3},
    {"MakeString", MakeString, 2},
    {"DeleteSpaces", DeleteSpaces, 1},
    {"ProperCase", ProperCase, 1},
    {"FirstUp", ProperCase, 1},
    {"Sign", Sign, 1},
    {"Month", DateFieldValue<'M'>, 2},
    {"Day", DateFieldValue<'D'>, 2},
    {"Hour", DateFieldValue<'H'>, 2},
    {"Minute", DateFieldValue<'N'>, 2},
    {"Second", DateFieldValue<'S'>, 2},
    {"YearS", DateFieldText<'Y'>, 2},
    {"MonthS", DateFieldText<'M'>, 2},
    {"DayS", DateFieldText<'D'>, 2},
    {"HourS", DateFieldText<'H'>, 2},
    {"MinuteS", DateFieldText<'N'>, 2},
    {"SecondS", DateFieldText<'S'>, 2},
    {"IncDateS", IncDateS, 4},
    {"DateDiffS", DateDiffS, 5},
    {"DecDateS", DecDateS, 4},
    {"GetSystemDate", GetSystemDate, 1},
    {"StringToNumber", StringToNumber, 1},
    {"NumberToString", NumberToString, 1},
    {"StringToInteger", StringToInteger, 1},
    {"IntegerToString", NumberToString, 1},
    {"Iif", Iif, 3},
    {"StrGetLine", StrGetLine, 4},
    {"CRC16", DigestOfText<CRC16OfString>, 2},
    {"CRC24", DigestOfText<CRC24OfString>, 2},
    {"CRC32", DigestOfText<CRC32OfString>, 2},
    {"Adler32", DigestOfText<Adler32OfString>, 2},
    {"CRC64", DigestOfText<CRC64OfString>, 2},
    {"eDonkey", DigestOfText<EDonkeyOfString>, 2},
    {"eMule", DigestOfText<EMuleOfString>, 2},
    {"MD4", DigestOfText<MD4OfString>, 2},
    {"MD5", DigestOfText<MD5OfString>, 2},
    {"RIPEMD160", DigestOfText<RIPEMD160OfString>, 2},
    {"SHA1", DigestOfText<SHA1OfString>, 2},
    {"SHA224", DigestOfText<SHA224OfString>, 2},
    {"SHA256", DigestOfText<SHA256OfString>, 2},
    {"SHA384", DigestOfText<SHA384OfString>, 2},
    {"SHA512", DigestOfText<SHA512OfString>, 2},
    {"Whirlpool", DigestOfText<WhirlpoolOfString>, 2},
    {"GUID", GUID, 0},
    {"FileCRC16", DigestOfFile<CRC16OfFile>, 2},
    {"FileCRC24", DigestOfFile<CRC24OfFile>, 2},
    {"FileCRC32", DigestOfFile<CRC32OfFile>, 2},
    {"FileAdler32", DigestOfFile<Adler32OfFile>, 2},
    {"FileCRC64", DigestOfFile<CRC64OfFile>, 2},
    {"FileeDonkey", DigestOfFile<EDonkeyOfFile>, 2},
    {"FileeMule", DigestOfFile<EMuleOfFile>, 2},
    {"FileMD4", DigestOfFile<MD4OfFile>, 2},
    {"FileMD5", DigestOfFile<MD5OfFile>, 2},
    {"FileRIPEMD160", DigestOfFile<RIPEMD160OfFile>, 2},
    {"FileSHA1", DigestOfFile<SHA1OfFile>, 2},
    {"FileSHA224", DigestOfFile<SHA224OfFile>, 2},
    {"FileSHA256", DigestOfFile<SHA256OfFile>, 2},
    {"FileSHA384", DigestOfFile<SHA384OfFile>, 2},
    {"FileSHA512", DigestOfFile<SHA512OfFile>, 2},
    {"FileWhirlpool", DigestOfFile<WhirlpoolOfFile>, 2},
    {"CommandLineParameter", CommandLineParameter, 1},
    {"FileSize", FileSize, 1},
    {"FileLine", FileLine, 2},
    {"CopyFile", CopyFile, 3},
    {"DeleteCharacters", TextPair<s::DeleteCharacters>, 2},
    {"DeleteLeadingCharacters", TextPair<s::DeleteLeadingCharacters>, 2},
    {"DeleteTrailingCharacters", TextPair<s::DeleteTrailingCharacters>, 2},
    {"KeepCharacters", TextPair<s::KeepCharacters>, 2},
    {"Delete", Delete, 3},
    {"EnsureNoPrefix", TextPair<s::EnsureNoPrefix>, 2},
    {"EnsureNoSuffix", TextPair<s::EnsureNoSuffix>, 2},
    {"EnsurePrefix", TextPair<s::EnsurePrefix>, 2},
    {"EnsureSuffix", TextPair<s::EnsureSuffix>, 2},
    {"EscapeString", EscapeString, 1},
    {"UnEscapeString", UnEscapeString, 1},
    {"LeftDelete", LeftDelete, 2},
    {"LeftPad", LeftPad, 3},
    {"RightDelete", RightDelete, 2},
    {"RightPad", RightPad, 3},
    {"RegularExpression", RegularExpression, 2},
    {"EncodeXMLElement", TextPair<s::EncodeXMLElement>, 2},
    {"DecodeXMLElement", TextPair<s::DecodeXMLElement>, 2},
    {"EncodeXMLAttribute", TextPair<s::EncodeXMLAttribute>, 2},
    {"DecodeXMLAttribute", TextPair<s::DecodeXMLAttribute>, 2},
    {"EncodeXMLString", EncodeXMLString, 1},
    {"DecodeXMLString", DecodeXMLString, 1},
    {"FileToString", FileToString, 1},
    {"StringToFile", StringToFile, 2},
    {"FormatStrToDate", FormatStrToDate, 2},
    {"DateToEpoch", DateToEpoch, 2},
    {"EpochToDate", EpochToDate, 1},
    {"GetExcelCellValue", GetExcelCellValue, 3},
    {"ReleaseMemory", ReleaseMemory, 0},
    {"UTCToLocalDateTime", UTCToLocalDateTime, 1},
    {"LocalDateTimeToUTC", LocalDateTimeToUTC, 1},
};

}  // namespace

// Puts the functions into the unit TLY in table order. The adapter is a parameter, so one other
// than the global adapter can be filled too.
void RegisterScriptFunctions(TJvInterpreterAdapter& adapter) {
    const QString unit = QStringLiteral("TLY");
    for (const Row& row : kRows) {
        adapter.AddFunction(unit, QString::fromLatin1(row.name), row.callback, row.paramCount);
    }
}

void StartupScriptFunctions() {
    // The adapter is shared by the whole program. System, SysUtils and Math are added by name
    // alone; the functions from the table go into TLY.
    TJvInterpreterAdapter& adapter = GlobalJvInterpreterAdapter();
    adapter.AddUnit(QStringLiteral("System"));
    adapter.AddUnit(QStringLiteral("SysUtils"));
    adapter.AddUnit(QStringLiteral("Math"));
    RegisterScriptFunctions(adapter);
}

}  // namespace tly
