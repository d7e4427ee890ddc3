#include "IMAP4CheckUn.h"

#include "CurlTransfer.h"

#include <QRegularExpression>

namespace tly::monitors {

namespace {

constexpr int kTlsWhenOffered = 1;
constexpr int kTlsImplicit = 2;
constexpr int kTlsRequired = 3;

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

void TIMAP4Check::CheckMonitor() {
    const TReaderConnection& c = Connection;
    const QString prefix = QString::number(EVENT_MONITOR_ID) + QLatin1Char(' ');
    TCurlTransfer transfer(c, Aborted);
    CURL* curl = transfer.Handle();
    if (curl == nullptr) {
        LogError(prefix + QStringLiteral("Could not create the network client"));
        return;
    }
    QString url = (c.TLS == kTlsImplicit ? QStringLiteral("imaps://") : QStringLiteral("imap://")) +
                  UrlHost(c.Server);
    if (c.Port > 0) {
        url += QLatin1Char(':') + QString::number(c.Port);
    }
    url += QLatin1Char('/');
    transfer.SetTarget(url, c.UserName, c.Password);
    // The client URL-decodes a custom command: a "%" of the name is sent as
    // "%25"; control characters are refused there before anything is sent.
    QString select = QStringLiteral("SELECT ") + IMAPQuotedMailboxName(c.DataBase);
    select.replace(QLatin1Char('%'), QStringLiteral("%25"));
    transfer.SetCustomRequest(select);
    switch (c.TLS) {
        case kTlsWhenOffered:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
            break;
        case kTlsImplicit:
        case kTlsRequired:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            break;
        default:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
            break;
    }
    if (!transfer.Perform()) {
        if (transfer.Result() == CURLE_QUOTE_ERROR) {
            // The server refused the SELECT; the connection is closed with
            // the transfer.
            LogError(prefix + QStringLiteral("Could not select mailbox:") + c.DataBase);
        } else {
            LogError(prefix + transfer.ErrorText());
        }
        return;
    }
    static const QRegularExpression exists(
        QStringLiteral(R"(^\* (\d+) EXISTS\s*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    std::int32_t count = -1;
    QRegularExpressionMatchIterator matches =
        exists.globalMatch(QString::fromUtf8(transfer.Body()));
    while (matches.hasNext()) {
        bool ok = false;
        const int value = matches.next().captured(1).toInt(&ok);
        if (ok) {
            count = value;
        }
    }
    if (count < 0) {
        LogError(prefix + QStringLiteral("The server reported no message count for mailbox:") +
                 c.DataBase);
        return;
    }
    if (FEmailsCount < count && OnMonitor) {
        try {
            Fire();
        } catch (...) {
            // Not queued: keep the old count so that the next poll fires again.
            LogError(prefix + HandlerFailureText(std::current_exception()));
            return;
        }
    }
    FEmailsCount = count;
}

}  // namespace tly::monitors
