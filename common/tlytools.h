// General helpers of the suite: process identity and start-up, string, search,
// quoting and date helpers.
#pragma once

#include "TlyTypes.h"

#include <QString>
#include <QStringList>

#include <array>
#include <bitset>
#include <optional>

namespace tly {

// ---------------------------------------------------------------------------
// Process identity and start-up
// ---------------------------------------------------------------------------

// The locale values the date parser needs. Month names are upper-cased and
// the first character of the PM designator too, as the start-up leaves them.
struct TLocaleSettings {
    QString DateSeparator;
    QString TimeSeparator;
    QString TimeAMString;
    QString TimePMString;
    std::array<QString, 12> LongMonthNames;
    int TwoDigitYearCenturyWindow = 50;
};

// Values that a caller (a test) may impose instead of reading them from the
// system. Anything left empty is read as a program would read it.
struct StartupOptions {
    std::optional<QString> computerName;       // else TESSALY_COMPUTERNAME, else host name
    std::optional<QString> osUserName;         // else the effective user's login name
    std::optional<QString> programPath;        // else /proc/self/exe
    std::optional<QString> commonDocumentsDir; // else TESSALY_COMMON_DOCUMENTS, else default
    std::optional<TLocaleSettings> locale;     // else the system locale
    std::optional<QString> ansiCodePage;       // else TESSALY_ANSI_CODEPAGE, else windows-1252
};

// The one start-up of the shared helpers. Every program's main calls it once,
// before any other thread exists; nothing is done in static initialisation.
// Throws TlyError when the reserved-word file exists but cannot be read, or
// when the ANSI code page is unknown.
void StartupTlyTools(const StartupOptions& options = {});

// Values left by the start-up, only read afterwards.
const QString& ComputerName();
const QString& OSUserName();
const QString& ApplicationName();
const QStringList& ReservedWords();
const TLocaleSettings& LocaleSettings();
int ThisYear();
QStringList& SqlServerList();  // filled once by the wizard's server lister

// Full path and folder of the running program.
const QString& ProgramPath();
const QString& ProgramFolder();

// The application name of a program file name: every ".exe" (any case)
// removed, "32" appended, letter case kept.
QString ApplicationNameFromFileName(const QString& fileName);

// The short host name as the computer name: up to the first ".", at most 64
// characters, "Unknown" when there is none.
QString ComputerNameFromHostName(const QString& hostName);

// The system's default locale values, made ready for the date parser.
TLocaleSettings SystemLocaleSettings();

// Shell folder numbers that this platform knows.
inline constexpr int CSIDL_COMMON_DOCUMENTS = 46;

QString SpecialFolderPath(int csidl);
QString ExpandCommonDocumentsDir(const QString& text);
QString ExpandPath(const QString& path);
QString PlatformSuffix();

// Statements selecting this program's NODES and NODE_STATUS rows; the caller
// binds :NODE_NAME, :APPLICATION_NAME and :APPLICATION_PLATFORM.
QString NodesSelectSQL();
QString NodeStatusSelectSQL();

// ---------------------------------------------------------------------------
// Splitting
// ---------------------------------------------------------------------------
StringArray SplitString(const QString& text, const QString& delimiter);
StringArray SplitQuotedString(const QString& text, const QString& delimiter, const QString& quote);
StringArray SplitStringEx(const QString& text, const QString& delimiter, const QString& quote);
StringArray SplitStringN(const QString& text, const QString& delimiter, const QString& quote,
                         int count);
void EnsureOneItem(StringArray& items, const QString& text);

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------

// Replaces each character of `chars` (codes up to 255; others are ignored)
// by prefix + replacements[index]. Throws TlyError("Invalid arguments") when
// chars is not empty and the two lists differ in length.
QString EscapeChars(const QString& text, const QString& chars, const QString& prefix,
                    const QStringList& replacements);
QString UnescapeChars(const QString& text, const QString& escape, const QString& chars,
                      const QStringList& replacements, bool dropUnknown, bool exact);
QString EscapeSpecialChars(const QString& text);
QString UnescapeSpecialChars(const QString& text);

// ---------------------------------------------------------------------------
// Searching (positions are 1-based; 0 means not found)
// ---------------------------------------------------------------------------
using TCharSet = std::bitset<256>;

int PosStrFrom(const QString& sub, const QString& text, int start, bool exact);
int PosCharSet(const TCharSet& set, const QString& text, int start);

// ---------------------------------------------------------------------------
// Other texts
// ---------------------------------------------------------------------------

// The text without blanks and control characters (codes 0 to 32) at either
// end.
QString TrimControl(const QString& text);
QString GetXMLTagValue(const QString& text, const QString& tag);
bool IsReservedWord(const QString& word);
QString QuoteIdentifier(const QString& name);
QString QuoteIfNeeded(const QString& name);
QString NextBDEAliasName();
QString BoolToText(bool value);
// Size in bytes, 0 when the file does not exist or is a folder (no file), and
// 0 for what has no size of its own (a FIFO, a device); throws TlyError when
// it exists but cannot be opened for reading.
qint64 FileSizeByName(const QString& fileName);
int CurrentYear();

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

// Parses text against a format of the letters Y M D H N S F T; throws
// TlyError("'%s' is not a valid date and/or time (format: %s)").
TSQLTimeStamp FormatStrToTimeStamp(const QString& text, const QString& format);

// ---------------------------------------------------------------------------
// Function catalogue look-ups
// ---------------------------------------------------------------------------
int FindFunctionIndex(const QString& name, const TTlyFunctions& catalogue);
void GetFunctionNames(TTlyFunctionType type, QStringList& names, const TTlyFunctions& catalogue);

}  // namespace tly
