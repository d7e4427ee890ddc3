#include "ImapMailboxName.h"

#include <QByteArray>

namespace tly {

namespace {

// IMAP's modified UTF-7 of a mailbox name: printable ASCII as it is ("&" as
// "&-"), other runs as "&" + modified Base64 of their UTF-16 + "-".
QString ModifiedUtf7(const QString& name) {
    QString result;
    qsizetype i = 0;
    while (i < name.size()) {
        const char16_t c = name[i].unicode();
        if (c >= 0x20 && c <= 0x7E) {
            result += c == u'&' ? QStringLiteral("&-") : QString(QChar(c));
            ++i;
            continue;
        }
        QByteArray utf16;
        while (i < name.size() && (name[i].unicode() < 0x20 || name[i].unicode() > 0x7E)) {
            const char16_t u = name[i].unicode();
            utf16.append(static_cast<char>(u >> 8));
            utf16.append(static_cast<char>(u & 0xFF));
            ++i;
        }
        QByteArray encoded = utf16.toBase64(QByteArray::OmitTrailingEquals);
        encoded.replace('/', ',');
        result += QLatin1Char('&') + QString::fromLatin1(encoded) + QLatin1Char('-');
    }
    return result;
}

}  // namespace

QString IMAPQuotedMailboxName(const QString& name) {
    QString quoted = ModifiedUtf7(name);
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace tly
