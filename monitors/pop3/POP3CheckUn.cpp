#include "POP3CheckUn.h"

#include "CurlTransfer.h"

#include <QRegularExpression>

namespace tly::monitors {

std::optional<std::int32_t> POP3StatCount(const QStringList& replyLines) {
    static const QRegularExpression stat(QStringLiteral(R"(^\+OK (\d+) (\d+)\s*$)"));
    std::optional<std::int32_t> count;
    for (const QString& line : replyLines) {
        const QRegularExpressionMatch match = stat.match(line);
        if (match.hasMatch()) {
            bool ok = false;
            const int value = match.captured(1).toInt(&ok);
            if (ok) {
                count = value;
            }
        }
    }
    return count;
}

void TPOP3Check::CheckMonitor() {
    const TReaderConnection& c = Connection;
    const QString prefix = QString::number(EVENT_MONITOR_ID) + QLatin1Char(' ');
    std::optional<std::int32_t> count;
    {
        TCurlTransfer transfer(c, Aborted);
        CURL* curl = transfer.Handle();
        if (curl == nullptr) {
            LogError(prefix + QStringLiteral("Could not create the network client"));
            return;
        }
        const QString url =
            MailServerUrl(QStringLiteral("pop3"), QStringLiteral("pop3s"), c.TLS, c.Server, c.Port);
        transfer.SetTarget(url, c.UserName, c.Password);
        transfer.SetCustomRequest(QStringLiteral("STAT"));
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);  // STAT answers in one line
        transfer.SetMailTls(c.TLS);
        if (!transfer.Perform()) {
            LogError(prefix + transfer.ErrorText());
            return;
        }
        count = POP3StatCount(transfer.ResponseLines());
        // Leaving this block ends the session (QUIT) before the event is
        // queued, so the maildrop is free for the package that reads it.
    }
    if (!count) {
        LogError(prefix + QStringLiteral("The server reported no message count"));
        return;
    }
    if (FEmailsCount < *count && OnMonitor) {
        try {
            Fire();
        } catch (...) {
            // Not queued: keep the old count so that the next poll fires again.
            LogError(prefix + HandlerFailureText(std::current_exception()));
            return;
        }
    }
    FEmailsCount = *count;
}

}  // namespace tly::monitors
