#include "HtmlText.h"

#include <cstring>

namespace tly::console {
namespace {

// The reference that stands for `c`; empty for a character written as itself.
inline QLatin1String ReferenceFor(char16_t c) {
    switch (c) {
        case '&':
            return QLatin1String("&amp;");
        case '<':
            return QLatin1String("&lt;");
        case '>':
            return QLatin1String("&gt;");
        case '"':
            return QLatin1String("&quot;");
        case '\'':
            return QLatin1String("&#39;");
        default:
            return {};
    }
}

}  // namespace

QString HtmlEscape(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    AppendHtmlEscaped(out, text);
    return out;
}

void AppendHtmlEscaped(QString& out, QStringView text) {
    // Runs of characters that need no reference are copied whole.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QLatin1String reference = ReferenceFor(text[i].unicode());
        if (reference.isEmpty()) {
            continue;
        }
        out.append(text.mid(plain, i - plain));
        out.append(reference);
        plain = i + 1;
    }
    out.append(text.mid(plain));
}

void AppendHtmlEscaped(QByteArray& out, QStringView text) {
    // ASCII, most of a page, is written byte by byte; a run of other
    // characters goes through Qt's UTF-8 encoder whole, so that surrogate
    // pairs (and lone surrogates) come out as QString::toUtf8 writes them.
    const qsizetype start = out.size();
    out.resize(start + text.size());  // room for the ASCII case
    char* write = out.data() + start;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        const char16_t c = *p;
        if (c < 0x80) {
            const QLatin1String reference = ReferenceFor(c);
            if (reference.isEmpty()) {
                *write++ = static_cast<char>(c);
                ++p;
                continue;
            }
            const qsizetype at = write - out.constData();
            out.resize(out.size() + reference.size() - 1);
            write = out.data() + at;
            std::memcpy(write, reference.data(), static_cast<size_t>(reference.size()));
            write += reference.size();
            ++p;
            continue;
        }
        const char16_t* run = p;
        while (p < end && *p >= 0x80) {
            ++p;
        }
        const QByteArray encoded = QStringView(run, p - run).toUtf8();
        const qsizetype at = write - out.constData();
        out.resize(out.size() + encoded.size() - (p - run));
        write = out.data() + at;
        std::memcpy(write, encoded.constData(), static_cast<size_t>(encoded.size()));
        write += encoded.size();
    }
    out.resize(write - out.constData());
}

void AppendUtf8(QByteArray& out, QStringView text) {
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char* write = out.data() + start;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.utf16()[i];
        if (c >= 0x80) {
            // Not ASCII: the rest through Qt's encoder.
            out.resize(start + i);
            AppendBytes(out, text.sliced(i).toUtf8());
            return;
        }
        write[i] = static_cast<char>(c);
    }
}

void AppendHtmlEscaped(QByteArray& out, QByteArrayView utf8) {
    qsizetype plain = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            continue;
        }
        const QLatin1String reference = ReferenceFor(c);
        if (reference.isEmpty()) {
            continue;
        }
        AppendBytes(out, utf8.sliced(plain, i - plain));
        AppendBytes(out, reference);
        plain = i + 1;
    }
    AppendBytes(out, utf8.sliced(plain));
}

}  // namespace tly::console
