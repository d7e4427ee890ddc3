// Start-up of the shared helpers: who the process is, the reserved words, the
// locale values of the date parser, and the special folders.
#include "AnsiCodePage.h"
#include "Clock.h"
#include "PlatformTexts.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <climits>

namespace tly {
namespace {

constexpr int kMaxComputerNameLength = 64;
// The user-name buffer holds 32 characters and the terminator; a longer
// name makes the call fail.
constexpr int kMaxUserNameBytes = 32;
const QString kUnknown = QStringLiteral("Unknown");
const QString kReservedWordsFile = QStringLiteral("sql_reserved_words.txt");
const QString kDefaultCommonDocuments = QStringLiteral("/var/lib/tessaly/documents");
const QString kCommonDocumentsToken = QStringLiteral("<CommonDocumentsDir>");

struct ProcessValues {
    QString computerName = kUnknown;
    QString osUserName = kUnknown;
    QString applicationName;
    QString programPath;
    QString programFolder;
    QString commonDocumentsDir = kDefaultCommonDocuments;
    QStringList reservedWords;
    QSet<QString> reservedWordKeys;  // upper-cased, for look-ups
    QStringList sqlServerList;
    TLocaleSettings locale;
    int thisYear = 0;
};

ProcessValues& Values() {
    static ProcessValues values;
    return values;
}

std::atomic<int> bdeAliasCounter{0};

QString EnvOr(const char* name, const QString& fallback) {
    if (qEnvironmentVariableIsSet(name)) {
        return qEnvironmentVariable(name);
    }
    return fallback;
}

QString ReadProgramPath() {
    QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return path;
}

QString ReadHostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return FromAnsi(QByteArrayView(buffer, static_cast<qsizetype>(strnlen(buffer, sizeof buffer))));
}

QString ReadUserName() {
    const passwd* entry = getpwuid(geteuid());
    if (entry == nullptr || entry->pw_name == nullptr) {
        return kUnknown;
    }
    QByteArray bytes(entry->pw_name);
    if (bytes.isEmpty() || bytes.size() > kMaxUserNameBytes) {
        return kUnknown;
    }
    return FromAnsi(bytes);
}

// Decodes a text file: a byte-order mark selects the encoding, otherwise
// the ANSI code page.
QString DecodeTextFile(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Default);
        return decoder.decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Default);
        return decoder.decode(bytes.mid(2));
    }
    return FromAnsi(bytes);
}

QStringList LoadReservedWords(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TlyError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw TlyError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    }
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = DecodeTextFile(bytes).split(lineBreak);
    // A final line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QString FirstSeparator(const QString& format, const QString& fallback) {
    for (QChar c : format) {
        if (!c.isLetter() && !c.isSpace()) {
            return QString(c);
        }
    }
    return fallback;
}

}  // namespace

QString ApplicationNameFromFileName(const QString& fileName) {
    QString name = QFileInfo(fileName).fileName();
    name.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
    return name + QStringLiteral("32");
}

QString ComputerNameFromHostName(const QString& hostName) {
    QString name = hostName.section(QLatin1Char('.'), 0, 0).left(kMaxComputerNameLength);
    return name.isEmpty() ? kUnknown : name;
}

TLocaleSettings SystemLocaleSettings() {
    const QLocale locale = QLocale::system();
    TLocaleSettings settings;
    settings.DateSeparator = FirstSeparator(locale.dateFormat(QLocale::ShortFormat), "/");
    settings.TimeSeparator = FirstSeparator(locale.timeFormat(QLocale::ShortFormat), ":");
    settings.TimeAMString = locale.amText();
    settings.TimePMString = locale.pmText();
    for (int month = 1; month <= 12; ++month) {
        settings.LongMonthNames[month - 1] = locale.monthName(month, QLocale::LongFormat);
    }
    settings.TwoDigitYearCenturyWindow = 50;
    return settings;
}

void StartupTlyTools(const StartupOptions& options) {
    ProcessValues& v = Values();

    // Without TZ, the C library looks at the system's zone file again on
    // every conversion of a local time (one file-system call each, under a
    // process-wide lock); naming that file once makes it read it once. A TZ
    // set by the caller stays as it is.
    if (!qEnvironmentVariableIsSet("TZ") &&
        QFileInfo::exists(QStringLiteral("/etc/localtime"))) {
        qputenv("TZ", ":/etc/localtime");
        ::tzset();
    }

    // Memory a request gives back is kept for the next one. By default the C
    // library returns a freed block at the top of a heap (and any block of
    // its own mapping) to the system at once, and the next request faults
    // the pages in again; each return also stops every thread of the
    // process while the page tables change. Servers that read and write
    // results of a few megabytes on many threads spent much of their time
    // there.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

    const QString codePage =
        options.ansiCodePage.value_or(EnvOr("TESSALY_ANSI_CODEPAGE", QStringLiteral("windows-1252")));
    if (!SetAnsiCodePage(codePage)) {
        throw TlyError(QStringLiteral("Unknown ANSI code page \"%1\"").arg(codePage));
    }

    v.sqlServerList.clear();
    bdeAliasCounter = 0;

    v.computerName = ComputerNameFromHostName(
        options.computerName.value_or(EnvOr("TESSALY_COMPUTERNAME", ReadHostName())));
    v.osUserName = options.osUserName.value_or(ReadUserName());
    if (v.osUserName.isEmpty()) {
        v.osUserName = kUnknown;
    }

    v.programPath = options.programPath.value_or(ReadProgramPath());
    v.programFolder = QFileInfo(v.programPath).absolutePath();
    v.commonDocumentsDir = options.commonDocumentsDir.value_or(
        EnvOr("TESSALY_COMMON_DOCUMENTS", kDefaultCommonDocuments));
    while (v.commonDocumentsDir.size() > 1 && v.commonDocumentsDir.endsWith(QLatin1Char('/'))) {
        v.commonDocumentsDir.chop(1);
    }

    v.reservedWords.clear();
    v.reservedWordKeys.clear();
    v.reservedWords = LoadReservedWords(ExpandPath(v.programFolder + "/" + kReservedWordsFile));
    for (const QString& word : v.reservedWords) {
        v.reservedWordKeys.insert(word.toUpper());
    }

    v.applicationName = ApplicationNameFromFileName(v.programPath);

    v.locale = options.locale.value_or(SystemLocaleSettings());
    if (!v.locale.TimePMString.isEmpty()) {
        v.locale.TimePMString[0] = v.locale.TimePMString[0].toUpper();
    }
    for (QString& month : v.locale.LongMonthNames) {
        month = month.toUpper();
    }

    v.thisYear = Now().date().year();
}

const QString& ComputerName() { return Values().computerName; }
const QString& OSUserName() { return Values().osUserName; }
const QString& ApplicationName() { return Values().applicationName; }
const QStringList& ReservedWords() { return Values().reservedWords; }
const TLocaleSettings& LocaleSettings() { return Values().locale; }
int ThisYear() { return Values().thisYear; }
QStringList& SqlServerList() { return Values().sqlServerList; }
const QString& ProgramPath() { return Values().programPath; }
const QString& ProgramFolder() { return Values().programFolder; }

bool IsReservedWord(const QString& word) {
    const auto& keys = Values().reservedWordKeys;
    if (keys.isEmpty()) {
        return false;
    }
    QString upper = word;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - 32);
        }
    }
    return keys.contains(upper.toUpper());
}

QString NextBDEAliasName() {
    return QStringLiteral("BDE") + QString::number(++bdeAliasCounter);
}

QString SpecialFolderPath(int csidl) {
    if (csidl == CSIDL_COMMON_DOCUMENTS) {
        return Values().commonDocumentsDir;
    }
    return {};
}

QString ExpandCommonDocumentsDir(const QString& text) {
    if (!text.contains(kCommonDocumentsToken)) {
        return text;
    }
    QString result = text;
    result.replace(kCommonDocumentsToken, SpecialFolderPath(CSIDL_COMMON_DOCUMENTS));
    return result;
}

QString ExpandPath(const QString& path) {
    QString result = path;
    if (result.endsWith(QLatin1Char('"'))) {
        result.chop(1);
    }
    if (result.startsWith(QLatin1Char('"'))) {
        result.remove(0, 1);
    }
    return ExpandCommonDocumentsDir(result);
}

QString PlatformSuffix() { return kPlatformSuffix; }

QString NodesSelectSQL() {
    return QStringLiteral("SELECT * FROM NODES WHERE NODE_NAME = :NODE_NAME");
}

QString NodeStatusSelectSQL() {
    return QStringLiteral(
        "SELECT * FROM NODE_STATUS WHERE NODE_NAME = :NODE_NAME"
        " AND APPLICATION_NAME = :APPLICATION_NAME"
        " AND APPLICATION_PLATFORM = :APPLICATION_PLATFORM");
}

int CurrentYear() { return Now().date().year(); }

}  // namespace tly
