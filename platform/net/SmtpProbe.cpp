#include "SmtpProbe.h"

#include "CurlTransfer.h"
#include "TlyError.h"

#include <atomic>

namespace tly {

namespace {

// Characters that would change the meaning of the URL the host goes into.
bool IsBadHost(const QString& host) {
    if (host.isEmpty() || HasControlCharacters(host)) {
        return true;
    }
    for (const QChar c : host) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('?') ||
            c == QLatin1Char('#') || c == QLatin1Char('@') || c == QLatin1Char('%')) {
            return true;
        }
    }
    return false;
}

}  // namespace

void ProbeSmtpServer(const TSmtpProbeSettings& settings) {
    const QString host = settings.host.trimmed();
    if (IsBadHost(host)) {
        throw TlyError(QStringLiteral("The mail server's host name \"%1\" is not valid").arg(host));
    }
    if (settings.port < 1 || settings.port > 65535) {
        throw TlyError(QStringLiteral("The mail server's port %1 is not between 1 and 65535")
                           .arg(settings.port));
    }
    if (settings.tlsMode < kMailTlsNone || settings.tlsMode > kMailTlsRequired) {
        throw TlyError(QStringLiteral("Unknown encryption mode %1").arg(settings.tlsMode));
    }
    // Control characters would end the AUTH exchange early.
    if (HasControlCharacters(settings.userName) || HasControlCharacters(settings.password)) {
        throw TlyError(QStringLiteral("The user name or password holds a control character"));
    }

    // The transfer applies the time-outs, the certificate checks and keeps
    // the password out of its error texts the same way the watchers do.
    TReaderConnection connection;
    connection.Server = host;
    connection.Port = settings.port;
    connection.TLS = settings.tlsMode;
    connection.TimeOut = settings.timeOutSeconds;
    connection.SSLCACert = settings.caFile;
    connection.UserName = settings.userName;
    connection.Password = settings.password;
    static const std::atomic<bool> never{false};
    TCurlTransfer transfer(connection, never);
    CURL* curl = transfer.Handle();
    if (curl == nullptr) {
        throw TlyError(QStringLiteral("Could not create the network client"));
    }
    const QString url = MailServerUrl(QStringLiteral("smtp"), QStringLiteral("smtps"),
                                      settings.tlsMode, host, settings.port);
    const bool login = !settings.userName.isEmpty();
    transfer.SetTarget(url, settings.userName, settings.password);
    if (!login) {
        // An empty user name set would still start a login.
        curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    }
    // Without recipients and without an upload the client sends this one
    // command after the greeting, EHLO, STARTTLS and AUTH.
    transfer.SetCustomRequest(QStringLiteral("NOOP"));
    transfer.SetMailTls(settings.tlsMode);
    if (!transfer.Perform()) {
        throw TlyError(transfer.ErrorText());
    }
    if (login) {
        // The client skips the login when the server offers none; the user
        // asked for one, so its credentials must have been accepted (235).
        bool accepted = false;
        for (const QString& line : transfer.ResponseLines()) {
            if (line.startsWith(QLatin1String("235"))) {
                accepted = true;
            }
        }
        if (!accepted) {
            throw TlyError(QStringLiteral(
                "The mail server offers no login on this connection; the user name and "
                "password were not checked"));
        }
    }
}

}  // namespace tly
