// The trial connection to a mail server: greeting, EHLO, STARTTLS and login
// as the settings ask, then one NOOP; no mail is sent.
#pragma once

#include <QString>

namespace tly {

struct TSmtpProbeSettings {
    QString host;
    int port = 25;
    // 0 none, 1 STARTTLS when offered, 2 implicit TLS, 3 STARTTLS required.
    int tlsMode = 0;
    // A login is tried (and must succeed) when the user name is not empty.
    QString userName;
    QString password;
    // When set, the only trust anchor for the server's certificate.
    QString caFile;
    // 0: the default time-out of every network operation.
    int timeOutSeconds = 0;
};

// Connects, logs in when a user name is set, and disconnects. Throws
// TlyError with the reason when any step fails; the text never holds the
// password. The server's certificate and host name are always verified;
// mode 1 goes on in plain text when the server offers no STARTTLS, mode 3
// never does.
void ProbeSmtpServer(const TSmtpProbeSettings& settings);

}  // namespace tly
