/*
 * Turns the text of an FTP LIST reply into entries with a name, a folder flag and, where the date
 * is a real one, a local modification time. ParseFTPListing cuts the reply into lines, and
 * ParseFTPListLine hands each to the DOS or the Unix parser by its first character. Lines that fit
 * neither form are dropped without an error. The caller passes in the current time because Unix
 * listings leave out the year of recent files.
 */
#include "FTPListParser.h"

#include <QRegularExpression>

#include <array>

namespace tly::monitors {

namespace {

// Positions are kept instead of copied words because the Unix parser needs the place in the line
// where the name starts.
struct TToken {
    qsizetype start = 0;
    qsizetype end = 0;  // one past the last character
};

std::vector<TToken> Tokenize(const QString& line) {
    std::vector<TToken> tokens;
    qsizetype i = 0;
    const qsizetype size = line.size();
    while (i < size) {
        while (i < size && line[i].isSpace()) {
            ++i;
        }
        if (i >= size) {
            break;
        }
        TToken token{i, i};
        while (i < size && !line[i].isSpace()) {
            ++i;
        }
        token.end = i;
        tokens.push_back(token);
    }
    return tokens;
}

// Accepts just ASCII digits, and refuses empty text, so callers can use toInt on the result
// without checking for failure on short fields.
bool AllDigits(QStringView text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// Compares with the English abbreviations whatever the program's locale is; 0 stands for no month.
int MonthNumber(QStringView text) {
    static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3) {
        return 0;
    }
    for (int i = 0; i < 12; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// "HH:MM" -> minutes after midnight, -1 when it is not such a time.
int ClockMinutes(QStringView text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // One or two digits before the colon and exactly two after it: "9:05" passes, "9:5" and
    // "10:05:30" do not.
    if (colon < 1 || colon > 2 || text.size() - colon - 1 != 2) {
        return -1;
    }
    if (!AllDigits(text.left(colon)) || !AllDigits(text.mid(colon + 1))) {
        return -1;
    }
    const int hours = text.left(colon).toInt();
    const int minutes = text.mid(colon + 1).toInt();
    if (hours > 23 || minutes > 59) {
        return -1;
    }
    // "14:07" gives 14 * 60 + 7 = 847, which LocalDateTime splits again into hour and minute.
    return hours * 60 + minutes;
}

// Expects minutes from 0 to 1439. A date such as 30 February gives no time; the entry then keeps
// its name but has no Modified value, and CheckFTP leaves it out.
std::optional<QDateTime> LocalDateTime(int year, int month, int day, int minutes) {
    const QDate date(year, month, day);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, QTime(minutes / 60, minutes % 60));
}

bool IsUnixType(QChar c) {
    return QStringLiteral("-dlbcpsDn").contains(c);
}

std::optional<TFTPListEntry> ParseUnixLine(const QString& line, const QDateTime& now) {
    const std::vector<TToken> tokens = Tokenize(line);
    // Permissions, size, month, day and time are the least a usable line has; a heading such as
    // "total 24" ends here.
    if (tokens.size() < 5) {
        return std::nullopt;
    }
    auto text = [&line](const TToken& t) {
        return QStringView(line).mid(t.start, t.end - t.start);
    };
    const QStringView permissions = text(tokens[0]);
    // More than ten characters are accepted, since some servers append a mark such as "+" to the
    // permissions.
    if (permissions.size() < 10 || !IsUnixType(permissions[0])) {
        return std::nullopt;
    }
    // Owner, group and link count vary between servers: look for the first
    // "size month day time-or-year name" run after the permissions.
    for (size_t m = 2; m + 2 < tokens.size(); ++m) {
        // In "-rw-r--r-- 1 may ftp 1024 Mar 5 14:07 a b.txt" the owner "may" looks like a month
        // after a number, but "ftp" is no day, so the search goes on to "Mar" with 1024 before it.
        const int month = MonthNumber(text(tokens[m]));
        if (month == 0 || !AllDigits(text(tokens[m - 1]))) {
            continue;
        }
        const QStringView dayText = text(tokens[m + 1]);
        if (!AllDigits(dayText) || dayText.size() > 2) {
            continue;
        }
        const int day = dayText.toInt();
        const QStringView timeOrYear = text(tokens[m + 2]);
        const int minutes = ClockMinutes(timeOrYear);
        const bool isYear = AllDigits(timeOrYear) && timeOrYear.size() == 4;
        if (day < 1 || day > 31 || (minutes < 0 && !isYear)) {
            continue;
        }
        // The name begins one blank after the time or year; it may hold blanks.
        const qsizetype nameStart = tokens[m + 2].end + 1;
        if (nameStart >= line.size()) {
            return std::nullopt;
        }
        TFTPListEntry entry;
        entry.Name = line.mid(nameStart);
        entry.IsDirectory = permissions[0] == QLatin1Char('d');
        if (permissions[0] == QLatin1Char('l')) {
            // A link is listed as "current -> data/file1"; the part before the first arrow is the
            // name the server knows it by.
            const qsizetype arrow = entry.Name.indexOf(QStringLiteral(" -> "));
            if (arrow > 0) {
                entry.Name.truncate(arrow);
            }
        }
        if (entry.Name.isEmpty()) {
            return std::nullopt;
        }
        if (isYear) {
            // Listings with a year carry no clock time, so the entry is put at midnight of that
            // day.
            entry.Modified = LocalDateTime(timeOrYear.toInt(), month, day, 0);
        } else {
            // The current year is tried first. On 2 January 2025 "Dec 31 23:50" would lie far
            // ahead, so it becomes 31 December 2024. The day of tolerance leaves room for a server
            // whose clock or time zone is ahead.
            entry.Modified = LocalDateTime(now.date().year(), month, day, minutes);
            if (entry.Modified && *entry.Modified > now.addDays(1)) {
                entry.Modified = LocalDateTime(now.date().year() - 1, month, day, minutes);
            }
        }
        return entry;
    }
    return std::nullopt;
}

// The date is read as month-day-year: "03-05-24  02:07PM  1024 a b.txt" is 5 March 2024, 14:07,
// with the name "a b.txt". The third field is either a size, which is not kept, or the folder
// mark.
std::optional<TFTPListEntry> ParseDosLine(const QString& line) {
    static const QRegularExpression dos(QStringLiteral(
        R"(^(\d{2})-(\d{2})-(\d{2}|\d{4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s+(\S.*)$)"));
    const QRegularExpressionMatch match = dos.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    int year = match.capturedView(3).toInt();
    if (match.capturedView(3).size() == 2) {
        // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970. Four-digit years are
        // taken as they stand.
        year += year < 70 ? 2000 : 1900;
    }
    int hours = match.capturedView(4).toInt();
    const int minutes = match.capturedView(5).toInt();
    const QStringView half = match.capturedView(6);
    if (!half.isEmpty()) {
        if (hours < 1 || hours > 12) {
            return std::nullopt;
        }
        const bool pm = half.startsWith(QLatin1Char('P'), Qt::CaseInsensitive);
        // The remainder turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM gives
        // 12 and 2 PM gives 14.
        hours = (hours % 12) + (pm ? 12 : 0);
    }
    // Needed for the form without AM or PM, where the pattern lets two-digit values such as 24:00
    // or 10:75 through.
    if (hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    TFTPListEntry entry;
    entry.Name = match.captured(8);
    entry.IsDirectory = match.capturedView(7) == QLatin1String("<DIR>");
    entry.Modified = LocalDateTime(year, match.capturedView(1).toInt(),
                                   match.capturedView(2).toInt(), hours * 60 + minutes);
    return entry;
}

}  // namespace

std::optional<TFTPListEntry> ParseFTPListLine(const QString& line, const QDateTime& now) {
    QString trimmed = line;
    // Lines are cut at the line feed, so the carriage return before it is still there and would
    // otherwise become the last character of the name.
    while (trimmed.endsWith(QLatin1Char('\r')) || trimmed.endsWith(QLatin1Char('\n'))) {
        trimmed.chop(1);
    }
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // A DOS line starts with its date and a Unix line with a type character that is not a digit,
    // so the first character settles the form.
    if (trimmed[0].isDigit()) {
        return ParseDosLine(trimmed);
    }
    return ParseUnixLine(trimmed, now);
}

std::vector<TFTPListEntry> ParseFTPListing(const QByteArray& listing, const QDateTime& now) {
    std::vector<TFTPListEntry> entries;
    qsizetype start = 0;
    while (start < listing.size()) {
        qsizetype end = listing.indexOf('\n', start);
        if (end < 0) {
            // The last line may lack its line feed; it then runs to the end of the text, and start
            // moves past the size and ends the loop.
            end = listing.size();
        }
        const QString line = QString::fromUtf8(listing.constData() + start, end - start);
        if (std::optional<TFTPListEntry> entry = ParseFTPListLine(line, now)) {
            entries.push_back(std::move(*entry));
        }
        start = end + 1;
    }
    return entries;
}

}  // namespace tly::monitors
