/*
 * Writes a key tree as text and reads it back. SerializeHive walks the tree depth first through
 * AppendKey and AppendValue; ParseHive goes line by line, keeps the key named by the last bracket
 * line as the current one, and gives value lines to a LineParser. QuoteHiveText and
 * LineParser::Quoted are inverses, so an escape added to one needs its counterpart in the other.
 * Line breaks inside texts are escaped, which is what lets the reader split the file at line feeds
 * first.
 */
#include "HiveFormat.h"

#include "TlyError.h"

#include <optional>

namespace tly {
namespace {

QString Hex4(ushort code) {
    return QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0'));
}

void AppendValue(QString& out, const HiveValue& value) {
    out += QuoteHiveText(value.name);
    out += QLatin1Char('=');
    switch (value.Kind()) {
        case HiveValueKind::Text:
            out += QuoteHiveText(std::get<QString>(value.data));
            break;
        case HiveValueKind::DWord:
            out += QStringLiteral("dword:%1")
                       .arg(std::get<std::uint32_t>(value.data), 8, 16, QLatin1Char('0'));
            break;
        case HiveValueKind::Binary: {
            const QByteArray& bytes = std::get<QByteArray>(value.data);
            out += QStringLiteral("hex:");
            out += QString::fromLatin1(bytes.toHex(','));
            break;
        }
    }
    out += QLatin1Char('\n');
}

// The path is one shared list: each subkey's name is pushed before the recursion and popped after
// it. Values must come before subkeys, because a value line belongs to the last bracket line above
// it. An empty path writes no bracket line, so the root's values stand at the top of the file.
void AppendKey(QString& out, const HiveKey& key, QStringList& path) {
    if (!path.isEmpty()) {
        out += QLatin1Char('[') + path.join(QLatin1Char('\\')) + QStringLiteral("]\n");
    }
    for (const HiveValue& value : key.Values()) {
        AppendValue(out, value);
    }
    for (const auto& sub : key.Keys()) {
        path.append(sub->Name());
        AppendKey(out, *sub, path);
        path.removeLast();
    }
}

// A cursor over one line. It keeps references to the line and the source name, so both must
// outlive it.
class LineParser {
  public:
    LineParser(const QString& line, const QString& source, int lineNo)
        : line_(line), source_(source), lineNo_(lineNo) {}

    // Being noreturn, it lets the callers go on without a return value after a failed check.
    [[noreturn]] void Fail(const QString& why) const {
        throw TlyError(QStringLiteral("Invalid settings hive %1, line %2: %3")
                           .arg(source_)
                           .arg(lineNo_)
                           .arg(why));
    }

    // Reads a quoted text starting at pos_.
    QString Quoted() {
        if (pos_ >= line_.size() || line_[pos_] != QLatin1Char('"')) {
            Fail(QStringLiteral("a quoted text was expected"));
        }
        ++pos_;
        QString text;
        while (true) {
            if (pos_ >= line_.size()) {
                Fail(QStringLiteral("the quoted text is not closed"));
            }
            const QChar c = line_[pos_++];
            if (c == QLatin1Char('"')) {
                return text;
            }
            if (c != QLatin1Char('\\')) {
                text += c;
                continue;
            }
            if (pos_ >= line_.size()) {
                Fail(QStringLiteral("the quoted text is not closed"));
            }
            const QChar e = line_[pos_++];
            switch (e.unicode()) {
                case '\\':
                    text += QLatin1Char('\\');
                    break;
                case '"':
                    text += QLatin1Char('"');
                    break;
                case 'n':
                    text += QLatin1Char('\n');
                    break;
                case 'r':
                    text += QLatin1Char('\r');
                    break;
                case 't':
                    text += QLatin1Char('\t');
                    break;
                case 'u': {
                    bool ok = false;
                    // Near the end of the line mid() gives fewer than four characters, which may
                    // still convert, so the length is checked as well. One escape yields one
                    // UTF-16 unit, which is how a lone surrogate comes back.
                    const ushort code = line_.mid(pos_, 4).toUShort(&ok, 16);
                    if (!ok || line_.mid(pos_, 4).size() != 4) {
                        Fail(QStringLiteral("\\u must be followed by four hexadecimal digits"));
                    }
                    text += QChar(code);
                    pos_ += 4;
                    break;
                }
                default:
                    Fail(QStringLiteral("unknown escape \\%1").arg(e));
            }
        }
    }

    HiveValue Value() {
        HiveValue value;
        value.name = Quoted();
        if (pos_ >= line_.size() || line_[pos_] != QLatin1Char('=')) {
            Fail(QStringLiteral("\"=\" was expected after the value name"));
        }
        ++pos_;
        // The cursor stays just after the equals sign, so Quoted() finds its opening quote there;
        // the dword and hex branches work on this view and leave the cursor alone.
        const QStringView rest = QStringView(line_).mid(pos_);
        if (rest.startsWith(QLatin1Char('"'))) {
            value.data = Quoted();
            // Only the quoted form can end before the line does; the other two take the whole rest
            // as digits.
            if (pos_ != line_.size()) {
                Fail(QStringLiteral("unexpected text after the value"));
            }
        } else if (rest.startsWith(QLatin1String("dword:"))) {
            const QStringView digits = rest.mid(6);
            // At most eight digits always fit in 32 bits. The signs are refused separately below
            // because toUInt would accept them: dword:ff gives 255, dword:+f fails.
            bool ok = digits.size() >= 1 && digits.size() <= 8;
            const uint number = ok ? digits.toUInt(&ok, 16) : 0;
            if (!ok || digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
                Fail(QStringLiteral("dword: must be followed by 1 to 8 hexadecimal digits"));
            }
            value.data = static_cast<std::uint32_t>(number);
        } else if (rest.startsWith(QLatin1String("hex:"))) {
            const QStringView list = rest.mid(4);
            QByteArray bytes;
            // A bare "hex:" is an empty binary value. Splitting the empty text would give one
            // empty part, which the size check would refuse.
            if (!list.isEmpty()) {
                for (QStringView part : list.split(QLatin1Char(','))) {
                    bool ok = part.size() == 2;
                    const uint byte = ok ? part.toUInt(&ok, 16) : 0;
                    if (!ok || part.startsWith(QLatin1Char('+')) ||
                        part.startsWith(QLatin1Char('-'))) {
                        Fail(
                            QStringLiteral("hex: must be followed by two-digit bytes separated "
                                           "by commas"));
                    }
                    bytes.append(static_cast<char>(byte));
                }
            }
            value.data = bytes;
        } else {
            Fail(QStringLiteral("a value must be a quoted text, dword: or hex:"));
        }
        return value;
    }

  private:
    const QString& line_;
    const QString& source_;
    int lineNo_;
    qsizetype pos_ = 0;
};

}  // namespace

QString QuoteHiveText(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        if (c == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('"')) {
            out += QStringLiteral("\\\"");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else if (c == QLatin1Char('\t')) {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7F) {
            out += QStringLiteral("\\u") + Hex4(u);
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Both halves of a pair are copied together and the index moves past the second, which
            // would otherwise be taken for a lone surrogate.
            out += c;
            out += text[++i];
        } else if (c.isSurrogate()) {
            // A lone surrogate has no UTF-8 form; keep it as an escape.
            out += QStringLiteral("\\u") + Hex4(u);
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QByteArray SerializeHive(const HiveKey& key, const QStringList& keyPath) {
    QString out = QString::fromLatin1(kHiveHeader) + QLatin1Char('\n');
    // A copy, because AppendKey changes the list while it walks.
    QStringList path = keyPath;
    AppendKey(out, key, path);
    return out.toUtf8();
}

// Keys and values go into the root as the lines are read, so when an error is thrown the earlier
// lines are already in it. A caller that needs all or nothing must parse into a separate tree.
void ParseHive(const QByteArray& bytes, HiveKey& root, const QString& source) {
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces malformed bytes with a substitute character, so encoding again gives other
    // bytes than the input when it was not UTF-8.
    if (text.toUtf8() != bytes) {
        throw TlyError(
            QStringLiteral("Invalid settings hive %1: the file is not UTF-8").arg(source));
    }
    HiveKey* current = &root;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Accepts files with CR LF line ends. No data is lost, since the writer puts a carriage
        // return inside a text as \r.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        LineParser parser(line, source, static_cast<int>(i + 1));
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1String("TESSALY-REGISTRY "))) {
            // A header line is accepted only as the first line and only with this exact text; the
            // same prefix with another number fails.
            if (i != 0 || line != QLatin1String(kHiveHeader)) {
                parser.Fail(QStringLiteral("unsupported header \"%1\"").arg(line));
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                parser.Fail(QStringLiteral("a key line must end with \"]\""));
            }
            const QString path = line.mid(1, line.size() - 2);
            // Each bracket line holds a full path, so the walk starts again at the root; "[]"
            // selects the root itself. CreateKey gives back existing keys, so a path that appears
            // again continues the same key.
            current = &root;
            if (!path.isEmpty()) {
                for (const QString& part : path.split(QLatin1Char('\\'))) {
                    if (!HiveKey::IsValidKeyName(part)) {
                        parser.Fail(QStringLiteral("invalid key name \"%1\"").arg(part));
                    }
                    current = &current->CreateKey(part);
                }
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('"'))) {
            HiveValue value = parser.Value();
            // The lookup ignores letter case, so "Port" and "PORT" under one key count as the same
            // value.
            if (current->FindValue(value.name) != nullptr) {
                parser.Fail(QStringLiteral("the value \"%1\" appears twice").arg(value.name));
            }
            current->SetValue(std::move(value));
            continue;
        }
        parser.Fail(QStringLiteral("unexpected text"));
    }
}

}  // namespace tly
