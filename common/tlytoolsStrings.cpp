// Splitting, escaping, searching and quoting helpers.
#include "TlyError.h"
#include "tlytools.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tly {
namespace {

// Holds text helpers that split, escape, search and quote, together with a file-size query and
// look-ups in a function catalogue. Escaping turns the listed characters into a table and then
// builds the result in two passes; unescaping instead searches for the escape text with PosStrFrom
// and translates the character after it. The splitters share one rule, that an empty delimiter
// gives no items, and the quoted ones fall back to the plain one when the quote is blank.
// Positions taken and returned by the PosStrFrom and PosCharSet searches are 1-based, with 0 for
// not found.
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool IsPlainIdentifierChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

// An empty name gives false, so the quoting functions deal with empty names themselves.
bool HasCharOutsidePlainIdentifier(const QString& name) {
    for (QChar c : name) {
        if (!IsPlainIdentifierChar(c)) {
            return true;
        }
    }
    return false;
}

// Inner quotes are doubled before the outer ones are added; a"b becomes "a""b".
QString DoubleQuoted(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The special-character escapes: the eleven characters EscapeSpecialChars
// writes and the fourteen letters UnescapeSpecialChars reads.
const QString kSpecialChars = QStringLiteral("\r\n") + QChar(0) +
                              QStringLiteral("\a\b\x1B\t\f\v\\,");
// Paired with kSpecialChars by position, so both must change together. CR is written as n, LF as l
// and the comma as c.
const QStringList kSpecialReplacements = {"n", "l", "0", "a", "b", "e", "t", "f", "v", "\\", "c"};
const QString kUnescapeLetters = QStringLiteral("nl0abetfv\\'\"?c");
// Paired with kUnescapeLetters by position. The two quote marks and the question mark are
// understood here although EscapeSpecialChars does not write them.
const QStringList kUnescapeChars = {"\r",   "\n",   QString(QChar(0)), "\a", "\b",
                                    "\x1B", "\t",   "\f",              "\v", "\\",
                                    "'",    "\"",   "?",               ","};

// Index of each listed character, -1 where a character is not listed.
using EscapeTable = std::array<int, 256>;

EscapeTable BuildEscapeTable(const QString& chars) {
    EscapeTable table;
    table.fill(-1);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char16_t c = chars[i].unicode();
        // Characters above 255 get no entry, so they are never escaped even when listed.
        if (c <= 255) {
            table[c] = static_cast<int>(i);  // a repeated character: the later index wins
        }
    }
    return table;
}

// The first pass measures the exact result, the second writes it through a raw pointer. Both must
// agree on what is listed and how long each piece is, because the buffer is allocated once,
// uninitialised and without spare room.
QString EscapeWithTable(const QString& text, const EscapeTable& table, const QString& prefix,
                        const QStringList& replacements) {
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    auto listed = [&table](char16_t c) { return c <= 255 && table[c] >= 0; };

    // First pass: the length of the result; nothing to replace shares the text.
    std::array<qsizetype, 256> growth{};
    for (int c = 0; c < 256; ++c) {
        // The listed character itself disappears, hence the minus one. A one-character prefix and
        // replacement grow the text by 1: a,b with the special escapes goes from 3 to 4
        // characters.
        growth[c] = table[c] >= 0 ? prefix.size() + replacements[table[c]].size() - 1 : 0;
    }
    qsizetype extra = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        extra += c <= 255 ? growth[c] : 0;
    }
    bool any = extra != 0;
    // Zero growth does not prove that nothing is listed: replacing a comma by a semicolon with an
    // empty prefix keeps the length, and growth and shrinkage may cancel out.
    if (!any) {
        for (qsizetype i = 0; i < size && !any; ++i) {
            any = listed(data[i]);  // replacements as long as their character
        }
    }
    if (!any) {
        return text;
    }
    const qsizetype resultSize = size + extra;
    // Second pass: plain runs are copied whole, listed characters replaced.
    QString result(resultSize, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    auto put = [&out](const QString& piece) {
        std::copy_n(reinterpret_cast<const char16_t*>(piece.constData()), piece.size(), out);
        out += piece.size();
    };
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (listed(data[i])) {
            // Copies the plain run before the listed character; the next run starts just behind
            // it.
            out = std::copy(data + runStart, data + i, out);
            put(prefix);
            put(replacements[table[data[i]]]);
            runStart = i + 1;
        }
    }
    // The text after the last listed character still has to be copied; this fills the buffer
    // exactly to its end.
    std::copy(data + runStart, data + size, out);
    return result;
}

}  // namespace

// Strips every character up to code 32 at both ends, so a no-break space stays. A text of such
// characters alone becomes empty.
QString TrimControl(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32) {
        ++begin;
    }
    while (end > begin && text[end - 1].unicode() <= 32) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Empty items are kept: a,,b gives three items, a trailing delimiter adds an empty last one, and
// an empty text gives one empty item.
StringArray SplitString(const QString& text, const QString& delimiter) {
    StringArray items;
    if (delimiter.isEmpty()) {
        return items;
    }
    qsizetype start = 0;
    while (true) {
        const qsizetype hit = text.indexOf(delimiter, start, Qt::CaseSensitive);
        if (hit < 0) {
            items.push_back(text.mid(start));
            return items;
        }
        items.push_back(text.mid(start, hit - start));
        start = hit + delimiter.size();
    }
}

// An item that starts with the quote runs to the next quote directly followed by the delimiter, so
// delimiters inside it are content: "a,b",c gives a,b and c. Quotes within an item are not
// undoubled.
StringArray SplitQuotedString(const QString& text, const QString& delimiter, const QString& quote) {
    StringArray items;
    if (delimiter.isEmpty()) {
        return items;
    }
    const QString q = TrimControl(quote);
    if (q.isEmpty()) {
        return SplitString(text, delimiter);
    }
    const QString quotedSeparator = q + delimiter;
    qsizetype pos = 0;
    while (true) {
        // A quote counts only at the very start of an item; after a leading blank it is ordinary
        // text.
        if (QStringView(text).mid(pos).startsWith(q)) {
            const qsizetype begin = pos + q.size();
            const qsizetype hit = text.indexOf(quotedSeparator, begin, Qt::CaseSensitive);
            if (hit >= 0) {
                items.push_back(text.mid(begin, hit - begin));
                pos = hit + quotedSeparator.size();
                continue;
            }
            QString rest = text.mid(begin);
            const qsizetype close = rest.indexOf(q, 0, Qt::CaseSensitive);
            // No quote-and-delimiter pair follows, so this is the last item. Its closing quote is
            // dropped only if the first quote found is also the end of the text: x" becomes x, but
            // x"y" stays whole.
            if (close >= 0 && close + q.size() == rest.size()) {
                rest.truncate(close);
            }
            items.push_back(rest);
            return items;
        }
        const qsizetype hit = text.indexOf(delimiter, pos, Qt::CaseSensitive);
        if (hit < 0) {
            items.push_back(text.mid(pos));
            return items;
        }
        items.push_back(text.mid(pos, hit - pos));
        pos = hit + delimiter.size();
    }
}

StringArray SplitStringEx(const QString& text, const QString& delimiter, const QString& quote) {
    const QString q = TrimControl(quote);
    return q.isEmpty() ? SplitString(text, delimiter) : SplitQuotedString(text, delimiter, q);
}

StringArray SplitStringN(const QString& text, const QString& delimiter, const QString& quote,
                         int count) {
    StringArray items = SplitStringEx(text, delimiter, quote);
    // Brings the result to exactly count items, cutting surplus ones or adding default ones, so
    // callers can index up to count - 1. A negative count gives none.
    items.resize(static_cast<size_t>(std::max(count, 0)));
    return items;
}

// Splitting with an empty delimiter leaves the array empty; this then supplies the given text as
// its single item.
void EnsureOneItem(StringArray& items, const QString& text) {
    if (items.empty()) {
        items.push_back(text);
    }
}

QString EscapeChars(const QString& text, const QString& chars, const QString& prefix,
                    const QStringList& replacements) {
    // Tested before the sizes are compared, so with no characters listed the replacements are
    // ignored and nothing is thrown.
    if (chars.isEmpty()) {
        return text;
    }
    if (chars.size() != replacements.size()) {
        throw TlyError(QStringLiteral("Invalid arguments"));
    }
    return EscapeWithTable(text, BuildEscapeTable(chars), prefix, replacements);
}

// Only the search for the escape text depends on exact; the character after it is always compared
// with case.
QString UnescapeChars(const QString& text, const QString& escape, const QString& chars,
                      const QStringList& replacements, bool dropUnknown, bool exact) {
    if (chars.size() != replacements.size()) {
        throw TlyError(QStringLiteral("Invalid arguments"));
    }
    // An escape needs at least one character after it, so a text no longer than the escape comes
    // back unchanged, even when dropUnknown is set.
    if (escape.isEmpty() || text.size() <= escape.size()) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    int pos = 1;  // 1-based, as PosStrFrom counts
    const int length = static_cast<int>(text.size());
    while (true) {
        const int hit = PosStrFrom(escape, text, pos, exact);
        if (hit == 0) {
            result.append(QStringView(text).mid(pos - 1));
            return result;
        }
        result.append(QStringView(text).mid(pos - 1, hit - pos));
        // In a\nb the backslash is at 2 and the letter at 3; the letter is replaced and reading
        // goes on at 4.
        const int after = hit + static_cast<int>(escape.size());  // 1-based, may be beyond the end
        if (after <= length) {
            const qsizetype index = chars.indexOf(text[after - 1]);
            if (index >= 0) {
                result.append(replacements[index]);
                pos = after + 1;
                continue;
            }
        }
        if (!dropUnknown) {
            result.append(escape);
        }
        // The character after an unknown escape is not consumed: it is read again as plain text or
        // as the start of another escape. With dropUnknown \z gives z, otherwise \z stays.
        pos = after;
        if (pos > length) {
            return result;
        }
    }
}

// The backslash is itself in the list and is written twice, which lets UnescapeSpecialChars tell a
// real backslash from an escape. The table is built once, on the first call.
QString EscapeSpecialChars(const QString& text) {
    static const EscapeTable table = BuildEscapeTable(kSpecialChars);
    if (text.isEmpty()) {
        return text;
    }
    return EscapeWithTable(text, table, QStringLiteral("\\"), kSpecialReplacements);
}

QString UnescapeSpecialChars(const QString& text) {
    return UnescapeChars(text, QStringLiteral("\\"), kUnescapeLetters, kUnescapeChars, true, true);
}

int PosStrFrom(const QString& sub, const QString& text, int start, bool exact) {
    const int textLength = static_cast<int>(text.size());
    const int subLength = static_cast<int>(sub.size());
    // These cases cannot match, and an empty search text counts as not found. A start below 1 is
    // raised to 1 instead.
    if (text.isEmpty() || sub.isEmpty() || subLength > textLength || start > textLength) {
        return 0;
    }
    if (start < 1) {
        start = 1;
    }
    const char16_t* t = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* s = reinterpret_cast<const char16_t*>(sub.constData());
    // The last start tried leaves room for the whole search text, which keeps i + k inside the
    // text.
    for (int i = start - 1; i <= textLength - subLength; ++i) {
        int k = 0;
        if (exact) {
            while (k < subLength && t[i + k] == s[k]) {
                ++k;
            }
        } else {
            while (k < subLength) {
                const char16_t a = t[i + k];
                const char16_t b = s[k];
                // Without exact, only the letters A to Z ignore case; accented letters must be
                // identical.
                if (a != b && !(IsAsciiLetter(a) && IsAsciiLetter(b) && AsciiUpper(a) == AsciiUpper(b))) {
                    break;
                }
                ++k;
            }
        }
        if (k == subLength) {
            return i + 1;
        }
    }
    return 0;
}

int PosCharSet(const TCharSet& set, const QString& text, int start) {
    if (start < 1) {
        start = 1;
    }
    for (qsizetype i = start - 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The range test comes first because the set is only asked about codes up to 255.
        if (c <= 255 && set.test(c)) {
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

QString GetXMLTagValue(const QString& text, const QString& tag) {
    const QString closing = QStringLiteral("</") + tag + QLatin1Char('>');
    const QString opening = QLatin1Char('<') + tag + QLatin1Char('>');
    // The first closing tag sets the limit and the opening tag is sought before it. Without a
    // closing tag the value runs to the end of the text. The opening tag must be bare, as one with
    // attributes is not found.
    const qsizetype end = text.indexOf(closing, 0, Qt::CaseInsensitive);
    const QString before = end < 0 ? text : text.left(end);
    const qsizetype begin = before.indexOf(opening, 0, Qt::CaseInsensitive);
    if (begin < 0) {
        return {};
    }
    return before.mid(begin + opening.size());
}

QString QuoteIdentifier(const QString& name) {
    // Any character outside [A-Za-z0-9_] (blank, "$", ".", "-" among them)
    // or a reserved word needs quotes; embedded quotes are doubled.
    if (name.isEmpty()) {
        return name;
    }
    // Reserved words come from the list loaded by StartupTlyTools; while that list is empty, only
    // the characters decide.
    if (HasCharOutsidePlainIdentifier(name) || IsReservedWord(name)) {
        return DoubleQuoted(name);
    }
    return name;
}

QString QuoteIfNeeded(const QString& name) {
    if (name.isEmpty()) {
        return name;
    }
    // Unlike QuoteIdentifier, this quotes a name for having capitals and does not look at reserved
    // words: Name is quoted, name is not.
    if (name != name.toLower() || HasCharOutsidePlainIdentifier(name)) {
        return DoubleQuoted(name);
    }
    return name;
}

QString BoolToText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

qint64 FileSizeByName(const QString& fileName) {
    const QByteArray name = QFile::encodeName(fileName);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        // A missing file, or a path that runs through something that is no folder, counts as size
        // 0; other failures throw.
        if (errno == ENOENT || errno == ENOTDIR) {
            return 0;
        }
        throw TlyError(QStringLiteral("I/O error: cannot open \"%1\": %2")
                           .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (S_ISDIR(info.st_mode)) {
        return 0;  // a folder is no file
    }
    // The file must open for reading; without waiting, so that a FIFO with
    // no writer cannot block.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        throw TlyError(QStringLiteral("I/O error: cannot open \"%1\": %2")
                           .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Measures the opened file rather than the path, which could name another file by now. The
    // outcome is kept until after the close, so the descriptor is released before anything is
    // thrown.
    const bool statted = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!statted) {
        throw TlyError(QStringLiteral("I/O error: cannot read the size of \"%1\"").arg(fileName));
    }
    // Pipes, devices and other special files report 0.
    return S_ISREG(info.st_mode) ? static_cast<qint64>(info.st_size) : 0;
}

// Case is ignored. If two entries share a name, the index of the first is returned.
int FindFunctionIndex(const QString& name, const TTlyFunctions& catalogue) {
    const QString key = name.toUpper();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].Name.toUpper() == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Replaces whatever names held; the result keeps the order of the catalogue.
void GetFunctionNames(TTlyFunctionType type, QStringList& names, const TTlyFunctions& catalogue) {
    names.clear();
    for (const TTlyFunction& entry : catalogue) {
        if (type == TTlyFunctionType::tlftAll || entry.FunctionType == type) {
            names.append(entry.Name);
        }
    }
}

}  // namespace tly
