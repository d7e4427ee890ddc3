/*
 * Converts between plain values and the text of connection strings, in both directions. A scanner
 * for one value serves the splitter, which turns a text into key and value items for the lookups
 * by key, and the routine that blanks out passwords, which needs just the position where a value
 * ends. Writing goes the other way: the driver's name selects its traits, and these decide whether
 * a value is enclosed in braces or passed on unchanged after a check. No state is kept between
 * calls, so they may come in any order.
 */
#include "ConnectionStringText.h"

#include "TlyError.h"

#include <QRegularExpression>

namespace tly {

namespace {

bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Reads a value that starts at `pos` (after the "=" and any blanks) and
// returns the position after it: after the closing brace or quote, or at the
// next ";" (or the end) for an unquoted value.
qsizetype ReadValue(const QString& text, qsizetype pos, QString* value) {
    // Expects blanks already skipped, since only the character at `pos` decides the form. A null
    // `value` asks for the end position alone. When the closing brace or quote is missing, the
    // value runs to the end of the text and that position is returned.
    const qsizetype n = text.size();
    if (pos < n && text[pos] == QLatin1Char('{')) {
        QString v;
        qsizetype i = pos + 1;
        while (i < n) {
            if (text[i] == QLatin1Char('}')) {
                // The pair has to be tested before the single brace. In "{a;b}}}" the first two
                // closing braces yield "}" and the third ends the value, giving "a;b}".
                if (i + 1 < n && text[i + 1] == QLatin1Char('}')) {
                    v += QLatin1Char('}');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            v += text[i++];
        }
        if (value) {
            *value = v;
        }
        return i;
    }
    if (pos < n && (text[pos] == QLatin1Char('"') || text[pos] == QLatin1Char('\''))) {
        const QChar quote = text[pos];
        QString v;
        qsizetype i = pos + 1;
        while (i < n) {
            if (text[i] == quote) {
                if (i + 1 < n && text[i + 1] == quote) {
                    v += quote;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            v += text[i++];
        }
        if (value) {
            *value = v;
        }
        return i;
    }
    qsizetype end = text.indexOf(QLatin1Char(';'), pos);
    if (end < 0) {
        end = n;
    }
    if (value) {
        *value = text.mid(pos, end - pos).trimmed();
    }
    return end;
}

}  // namespace

QString QuoteConnectionValue(const QString& value) {
    bool needsQuotes = false;
    if (!value.isEmpty()) {
        // front() and back() need a non-empty text, hence the check around them. A quote character
        // matters only in first place, because the reader looks there to choose the form; further
        // in it is ordinary text.
        needsQuotes = IsBlank(value.front()) || IsBlank(value.back()) ||
                      value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'');
        for (QChar c : value) {
            if (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}') ||
                c == QLatin1Char('=')) {
                needsQuotes = true;
                break;
            }
        }
    }
    if (!needsQuotes) {
        return value;
    }
    QString doubled = value;
    doubled.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + doubled + QLatin1Char('}');
}

OdbcDriverTraits DriverTraits(const QString& driver) {
    OdbcDriverTraits traits;
    // Matching by prefix lets names such as "SQLite3 ODBC Driver" qualify. Every other name, an
    // empty one included, keeps the default traits.
    if (driver.trimmed().startsWith(QStringLiteral("SQLite"), Qt::CaseInsensitive)) {
        traits.syntax = ConnectionValueSyntax::Verbatim;
        traits.narrowUtf8 = true;
    }
    return traits;
}

QString DriverOfConnectionString(const QString& text) {
    return ConnectionStringValue(ParseConnectionString(text), QStringLiteral("DRIVER"));
}

QString QuoteConnectionValue(const QString& value, const QString& driver, const QString& setting) {
    if (DriverTraits(driver).syntax == ConnectionValueSyntax::Braces) {
        return QuoteConnectionValue(value);
    }
    // Builds the exception and leaves the throwing to the caller. The three-argument arg() fills
    // all places in one pass, so a "%1" inside a name is not expanded again.
    const auto refuse = [&](const QString& what) {
        return TlyError(QStringLiteral("The setting \"%1\" holds %2, which the ODBC driver "
                                       "\"%3\" cannot take in a value")
                            .arg(setting, what, driver));
    };
    if (value.contains(QLatin1Char(';'))) {
        throw refuse(QStringLiteral("\";\""));
    }
    if (value.contains(QChar(0))) {
        throw refuse(QStringLiteral("a NUL character"));
    }
    return value;
}

// Quotes unconditionally: a"b becomes "a""b", and an empty text becomes a pair of quotes.
QString DoubleQuoteConnectionValue(const QString& value) {
    QString doubled = value;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

std::vector<ConnectionStringItem> ParseConnectionString(const QString& text) {
    std::vector<ConnectionStringItem> items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Key: up to "=" (a doubled "==" belongs to the key) or ";".
        QString key;
        bool hasEquals = false;
        while (i < n) {
            const QChar c = text[i];
            if (c == QLatin1Char('=')) {
                // "a==b=1" therefore gives the key "a=b" and the value "1".
                if (i + 1 < n && text[i + 1] == QLatin1Char('=')) {
                    key += c;
                    i += 2;
                    continue;
                }
                hasEquals = true;
                ++i;
                break;
            }
            if (c == QLatin1Char(';')) {
                break;
            }
            key += c;
            ++i;
        }
        // Stays empty for an item without "=", which is still listed under its key.
        QString value;
        if (hasEquals) {
            while (i < n && IsBlank(text[i])) {
                ++i;
            }
            i = ReadValue(text, i, &value);
            // Anything between a closing quote and the next ";" is ignored.
            while (i < n && text[i] != QLatin1Char(';')) {
                ++i;
            }
        }
        if (i < n && text[i] == QLatin1Char(';')) {
            ++i;
        }
        key = key.trimmed();
        // A stray ";" or an item such as "=x" has no key and is dropped here.
        if (!key.isEmpty()) {
            items.push_back({key, value});
        }
    }
    return items;
}

QString VerbatimConnectionStringValue(const QString& text, const QString& key) {
    for (const QString& item : text.split(QLatin1Char(';'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Requiring a position above 0 skips items without "=" or with nothing before it. Braces
        // stay part of the result: "PWD={a}" gives "{a}".
        if (equals > 0 && item.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            return item.mid(equals + 1);
        }
    }
    return {};
}

QString ConnectionStringValue(const std::vector<ConnectionStringItem>& items, const QString& key) {
    for (const auto& item : items) {
        if (item.key.compare(key, Qt::CaseInsensitive) == 0) {
            return item.value;
        }
    }
    return {};
}

bool HasConnectionStringKey(const std::vector<ConnectionStringItem>& items, const QString& key) {
    for (const auto& item : items) {
        if (item.key.compare(key, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString StripConnectionSecrets(const QString& text) {
    static const QRegularExpression secretKey(QStringLiteral("(pwd|password)[ \\t]*="),
                                              QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype copied = 0;
    qsizetype searchFrom = 0;
    while (true) {
        // Each match consumes at least the key and its "=", so the search moves forward and the
        // loop ends.
        const QRegularExpressionMatch match = secretKey.match(text, searchFrom);
        if (!match.hasMatch()) {
            break;
        }
        qsizetype valueStart = match.capturedEnd();
        while (valueStart < text.size() && IsBlank(text[valueStart])) {
            ++valueStart;
        }
        qsizetype valueEnd = valueStart;
        if (valueStart < text.size() &&
            (text[valueStart] == QLatin1Char('{') || text[valueStart] == QLatin1Char('"') ||
             text[valueStart] == QLatin1Char('\''))) {
            // The quoted form has to be scanned as a whole, because a ";" inside it does not end
            // the secret.
            valueEnd = ReadValue(text, valueStart, nullptr);
        } else {
            // An unquoted value ends at ";" or at the end of its line.
            while (valueEnd < text.size() && text[valueEnd] != QLatin1Char(';') &&
                   text[valueEnd] != QLatin1Char('\r') && text[valueEnd] != QLatin1Char('\n')) {
                ++valueEnd;
            }
        }
        // Copies up to and including the "=", then resumes behind the value:
        // "UID=a;PWD={x;y};DB=b" becomes "UID=a;PWD=;DB=b". Searching from there also keeps
        // key-like text inside a removed value from matching.
        result += text.mid(copied, match.capturedEnd() - copied);
        copied = valueEnd;
        searchFrom = valueEnd;
    }
    result += text.mid(copied);
    return result;
}

}  // namespace tly
