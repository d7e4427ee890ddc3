#include "IMAP4CheckUn.h"

#include "CurlTransfer.h"
#include "ImapMailboxName.h"

#include <QRegularExpression>

namespace tly::monitors {

void TIMAP4Check::CheckMonitor() {
    const TReaderConnection& c = Connection;
    const QString prefix = QString::number(EVENT_MONITOR_ID) + QLatin1Char(' ');
    TCurlTransfer transfer(c, Aborted);
    CURL* curl = transfer.Handle();
    if (curl == nullptr) {
        LogError(prefix + QStringLiteral("Could not create the network client"));
        return;
    }
    const QString url =
        MailServerUrl(QStringLiteral("imap"), QStringLiteral("imaps"), c.TLS, c.Server, c.Port);
    transfer.SetTarget(url, c.UserName, c.Password);
    // The client URL-decodes a custom command: a "%" of the name is sent as
    // "%25"; control characters are refused there before anything is sent.
    QString select = QStringLiteral("SELECT ") + IMAPQuotedMailboxName(c.DataBase);
    select.replace(QLatin1Char('%'), QStringLiteral("%25"));
    transfer.SetCustomRequest(select);
    transfer.SetMailTls(c.TLS);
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
