#include "HtmlText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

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

// Whether an ASCII character is written as a reference.
constexpr std::array<bool, 128> kNeedsReference = [] {
    std::array<bool, 128> needs{};
    for (const char c : {'&', '<', '>', '"', '\''}) {
        needs[static_cast<unsigned char>(c)] = true;
    }
    return needs;
}();

inline bool NeedsReference(unsigned c) {
    return kNeedsReference[c];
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

char* WriteHtmlEscaped(char* out, QStringView text) {
    // ASCII, most of a page, is written byte by byte; a run of other
    // characters goes through Qt's UTF-8 encoder whole, so that surrogate
    // pairs (and lone surrogates) come out as QString::toUtf8 writes them.
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        const char16_t c = *p;
        if (c < 0x80) {
            if (!NeedsReference(c)) {
                *out++ = static_cast<char>(c);
            } else {
                const QLatin1String reference = ReferenceFor(c);
                std::memcpy(out, reference.data(), static_cast<size_t>(reference.size()));
                out += reference.size();
            }
            ++p;
            continue;
        }
        const char16_t* run = p;
        while (p < end && *p >= 0x80) {
            ++p;
        }
        const QByteArray encoded = QStringView(run, p - run).toUtf8();
        std::memcpy(out, encoded.constData(), static_cast<size_t>(encoded.size()));
        out += encoded.size();
    }
    return out;
}

char* WriteHtmlEscaped(char* out, QByteArrayView utf8) {
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80 || !NeedsReference(c)) {
            *out++ = byte;
            continue;
        }
        const QLatin1String reference = ReferenceFor(c);
        std::memcpy(out, reference.data(), static_cast<size_t>(reference.size()));
        out += reference.size();
    }
    return out;
}

namespace {

// Texts are escaped in slices of this many units, so that the room made
// for the longest escaping stays small beside a long text.
constexpr qsizetype kEscapeSlice = 16 * 1024;

template <typename View>
void AppendEscapedSlices(QByteArray& out, View text) {
    while (!text.isEmpty()) {
        qsizetype take = std::min(text.size(), kEscapeSlice);
        if constexpr (std::is_same_v<View, QStringView>) {
            if (take < text.size() && QChar::isHighSurrogate(text[take - 1].unicode())) {
                ++take;  // a surrogate pair stays whole
            }
        }
        const qsizetype start = out.size();
        out.resize(start + MaxHtmlEscapedBytes(take));
        char* const at = out.data() + start;
        out.resize(start + (WriteHtmlEscaped(at, text.first(take)) - at));
        text = text.sliced(take);
    }
}

}  // namespace

void AppendHtmlEscaped(QByteArray& out, QStringView text) {
    AppendEscapedSlices(out, text);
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
    AppendEscapedSlices(out, utf8);
}

}  // namespace tly::console
