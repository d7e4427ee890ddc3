// Text written into the console's pages: every value that does not come from
// our own templates is escaped before it becomes part of a page.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstring>

namespace tly::console {

// The text with &, <, >, " and ' written as character references, so that it
// shows as itself in element content and in quoted attribute values.
QString HtmlEscape(const QString& text);
// The same, appended to `out` (for pages built piece by piece).
void AppendHtmlEscaped(QString& out, QStringView text);
// The same appended as UTF-8, as the page is sent (no page-sized UTF-16 text
// to convert afterwards).
void AppendHtmlEscaped(QByteArray& out, QStringView text);
// The bytes appended by a plain copy (QByteArray::append goes through the
// general insert). `bytes` must not lie in `out`.
inline void AppendBytes(QByteArray& out, QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return;  // may have no data pointer at all
    }
    const qsizetype at = out.size();
    out.resize(at + bytes.size());
    std::memcpy(out.data() + at, bytes.data(), static_cast<size_t>(bytes.size()));
}
inline void AppendBytes(QByteArray& out, QLatin1String ascii) {
    AppendBytes(out, QByteArrayView(ascii.data(), ascii.size()));
}

// The text appended as UTF-8, as QString::toUtf8 writes it (ASCII is copied
// byte by byte, without a converted copy).
void AppendUtf8(QByteArray& out, QStringView text);
// UTF-8 text escaped and appended: the five characters are ASCII, so they
// are found byte by byte.
void AppendHtmlEscaped(QByteArray& out, QByteArrayView utf8);

// The most bytes that escaping `units` UTF-16 code units or UTF-8 bytes
// writes: a reference is at most 6 bytes, a code unit at most 3 in UTF-8.
constexpr qsizetype MaxHtmlEscapedBytes(qsizetype units) {
    return units * 6;
}
// The same escaping written at `out`, which has room for
// MaxHtmlEscapedBytes; returns the end of what was written.
char* WriteHtmlEscaped(char* out, QStringView text);
char* WriteHtmlEscaped(char* out, QByteArrayView utf8);

}  // namespace tly::console
