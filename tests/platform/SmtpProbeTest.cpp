// The mail server trial against aiosmtpd on loopback: each encryption mode
// against the port it suits and the ports it does not, logins accepted and
// refused, certificates trusted and not, and settings refused before any
// connection is made.
#include "SmtpProbe.h"
#include "TestServers.h"
#include "TlyError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tly {
namespace {

using tly::testing::TSilentServer;
using tly::testing::TSmtpServer;

// Names a listener of the test server by how it offers TLS. The cases hold this name because the
// port numbers come from the running server; PortOf translates it.
enum class TPort { Plain, StartTls, Implicit };
// Chooses the CA file the probe is given: the one the server's certificate is accepted under, or
// another under which every TLS handshake has to fail.
enum class TTrust { TestCA, OtherCA };

// One row of the trial: how the probe is set up, whether it must succeed and what the server must
// have seen.
struct TProbeCase {
    const char* name;
    TPort port;
    // As the rows use it: 0 is no TLS, 1 is STARTTLS when offered, 2 is TLS from the first byte
    // and 3 is STARTTLS or failure.
    int tlsMode;
    bool login;
    // Counts only when login is true; rows without a login leave both user name and password
    // unset.
    bool rightPassword;
    TTrust trust;
    bool succeeds;
    // What the server logs for the probe, "%1" standing for its port.
    const char* serverLog;
};

// One server for every case of the program.
TSmtpServer& Server() {
    // Built on the first call and kept until the program ends, so its command log grows from case
    // to case and has to be read from an offset.
    static TSmtpServer server;
    return server;
}

int PortOf(TPort port) {
    switch (port) {
        case TPort::Plain:
            return Server().PlainPort();
        case TPort::StartTls:
            return Server().StartTlsPort();
        case TPort::Implicit:
            return Server().ImplicitTlsPort();
    }
    // Not reached for the three named values; it gives the function a result on every path.
    return 0;
}

// Runs each row through ProbeSmtpServer and compares both the outcome and the lines added to the
// server's log. The log shows what the outcome alone cannot: whether a login or NOOP was sent at
// all, and whether it went over TLS.
TEST(SmtpProbe, ModesLoginsAndCertificates) {
    const QString wrongPassword = QStringLiteral("not-the-right-one-7");
    const TProbeCase cases[] = {
        {"no TLS, no login", TPort::Plain, 0, false, true, TTrust::TestCA, true, "%1 NOOP plain\n"},
        {"no TLS, login accepted", TPort::Plain, 0, true, true, TTrust::TestCA, true,
         "%1 AUTH sender accepted\n%1 NOOP plain\n"},
        {"no TLS, login refused", TPort::Plain, 0, true, false, TTrust::TestCA, false,
         "%1 AUTH sender refused\n"},
        // The server offers the login only after STARTTLS: not checked is a failure.
        {"no TLS, no login offered", TPort::StartTls, 0, true, true, TTrust::TestCA, false,
         "%1 NOOP plain\n"},
        {"STARTTLS when offered, offered", TPort::StartTls, 1, true, true, TTrust::TestCA, true,
         "%1 AUTH sender accepted\n%1 NOOP tls\n"},
        {"STARTTLS when offered, not offered: plain text", TPort::Plain, 1, false, true,
         TTrust::TestCA, true, "%1 NOOP plain\n"},
        {"STARTTLS when offered, login refused", TPort::StartTls, 1, true, false, TTrust::TestCA,
         false, "%1 AUTH sender refused\n"},
        {"implicit TLS, login accepted", TPort::Implicit, 2, true, true, TTrust::TestCA, true,
         "%1 AUTH sender accepted\n%1 NOOP tls\n"},
        {"implicit TLS, login refused", TPort::Implicit, 2, true, false, TTrust::TestCA, false,
         "%1 AUTH sender refused\n"},
        {"STARTTLS required, no login", TPort::StartTls, 3, false, true, TTrust::TestCA, true,
         "%1 NOOP tls\n"},
        {"STARTTLS required, login accepted", TPort::StartTls, 3, true, true, TTrust::TestCA, true,
         "%1 AUTH sender accepted\n%1 NOOP tls\n"},
        {"STARTTLS required, login refused", TPort::StartTls, 3, true, false, TTrust::TestCA, false,
         "%1 AUTH sender refused\n"},
        // Never in plain text: neither the login nor the NOOP reaches the server.
        {"STARTTLS required, not offered", TPort::Plain, 3, true, true, TTrust::TestCA, false, ""},
        {"STARTTLS when offered, untrusted", TPort::StartTls, 1, true, true, TTrust::OtherCA, false,
         ""},
        {"implicit TLS, untrusted", TPort::Implicit, 2, true, true, TTrust::OtherCA, false, ""},
        {"STARTTLS required, untrusted", TPort::StartTls, 3, true, true, TTrust::OtherCA, false,
         ""},
    };
    for (const TProbeCase& c : cases) {
        // Names the row in each failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        TSmtpProbeSettings settings;
        settings.host = Server().Host();
        settings.port = PortOf(c.port);
        settings.tlsMode = c.tlsMode;
        if (c.login) {
            settings.userName = Server().UserName;
            settings.password = c.rightPassword ? Server().Password : wrongPassword;
        }
        // Set for plain text rows too, where no certificate is involved.
        settings.caFile =
            c.trust == TTrust::TestCA ? Server().CAFile() : Server().UntrustedCAFile();
        settings.timeOutSeconds = 20;
        // Marks where this case's log begins; the text before it belongs to earlier cases.
        const qsizetype logBefore = Server().CommandLog().size();
        // Empty means that the probe returned normally. An optional keeps that apart from a
        // failure whose message is empty, which is checked for below.
        std::optional<QString> failure;
        try {
            ProbeSmtpServer(settings);
        } catch (const TlyError& e) {
            failure = e.message();
        }
        EXPECT_EQ(!failure.has_value(), c.succeeds) << failure.value_or(QString()).toStdString();
        if (failure) {
            // A failure has to say something, yet must not show a password. Both are looked for
            // whichever was used, so a message that quotes the settings is caught in the accepted
            // and in the refused rows.
            EXPECT_FALSE(failure->trimmed().isEmpty());
            EXPECT_FALSE(failure->contains(Server().Password)) << failure->toStdString();
            EXPECT_FALSE(failure->contains(wrongPassword)) << failure->toStdString();
        }
        // Exactly these steps reached the server: no mail command, and
        // nothing at all where TLS did not come up as required.
        EXPECT_EQ(Server().CommandLog().mid(logBefore).toStdString(),
                  QString::fromLatin1(c.serverLog)
                      .replace(QLatin1String("%1"), QString::number(settings.port))
                      .toStdString());
    }
}

// Uses a server of its own, whose certificate holds only "localhost". The CA is the right one
// throughout, so the name is what makes the first three probes fail.
TEST(SmtpProbe, CertificateForAnotherNameFails) {
    tly::testing::TSmtpServerOptions options;
    options.CertificateNames = {QStringLiteral("localhost")};
    TSmtpServer other(options);
    for (const int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        TSmtpProbeSettings settings;
        settings.host = other.Host();  // 127.0.0.1, not in the certificate
        // Mode 2 begins with a TLS handshake and needs the implicit port; modes 1 and 3 begin in
        // plain text and upgrade. Mode 1 must fail here too: a bad certificate is no reason to go
        // on without TLS.
        settings.port = mode == 2 ? other.ImplicitTlsPort() : other.StartTlsPort();
        settings.tlsMode = mode;
        settings.userName = other.UserName;
        settings.password = other.Password;
        settings.caFile = other.CAFile();
        settings.timeOutSeconds = 20;
        EXPECT_THROW(ProbeSmtpServer(settings), TlyError);
    }
    // No login or NOOP got through in any of the three modes. This has to be checked before the
    // successful probe below, which reaches the server.
    EXPECT_EQ(other.CommandLog(), QString());
    // The same server passes under the name its certificate holds.
    TSmtpProbeSettings settings;
    settings.host = QStringLiteral("localhost");
    settings.port = other.ImplicitTlsPort();
    settings.tlsMode = 2;
    settings.caFile = other.CAFile();
    settings.timeOutSeconds = 20;
    EXPECT_NO_THROW(ProbeSmtpServer(settings));
}

// The server takes the connection but sends no greeting, so only the time-out can end the probe.
TEST(SmtpProbe, SilentServerFailsWithinTheTimeOut) {
    TSilentServer silent;
    TSmtpProbeSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = silent.Port();
    settings.timeOutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(ProbeSmtpServer(settings), TlyError);
    // A generous bound: the greeting wait ends after about one second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Shows that the probe did connect, so the failure is not a refused connection, and that it
    // did not try a second time.
    EXPECT_EQ(silent.Connections(), 1);
}

// Each row spoils one setting and expects a message that names it. The server is there only to
// count connections: a check made too late would show up as one.
TEST(SmtpProbe, BadSettingsAreRefusedBeforeConnecting) {
    TSilentServer silent;
    struct TBad {
        const char* name;
        QString host;
        int port;
        int tlsMode;
        QString userName;
        // A part of the expected message, not the whole text.
        const char* message;
    };
    const QString host = QStringLiteral("127.0.0.1");
    // The numbers lie just outside the valid ranges: 0 and 65536 around ports 1 to 65535, -1 and 4
    // around modes 0 to 3. A line break in the user name matters because SMTP commands end at one,
    // so "QUIT" could be read as a command of its own.
    const TBad cases[] = {
        {"empty host", QString(), silent.Port(), 0, QString(), "host name"},
        {"host with a path", QStringLiteral("127.0.0.1/x"), silent.Port(), 0, QString(),
         "host name"},
        {"host with a user", QStringLiteral("u@127.0.0.1"), silent.Port(), 0, QString(),
         "host name"},
        {"port 0", host, 0, 0, QString(), "port"},
        {"port above 65535", host, 65536, 0, QString(), "port"},
        {"mode -1", host, silent.Port(), -1, QString(), "encryption mode"},
        {"mode 4", host, silent.Port(), 4, QString(), "encryption mode"},
        {"user with a line break", host, silent.Port(), 0, QStringLiteral("a\r\nQUIT"),
         "control character"},
    };
    for (const TBad& c : cases) {
        SCOPED_TRACE(c.name);
        TSmtpProbeSettings settings;
        settings.host = c.host;
        settings.port = c.port;
        settings.tlsMode = c.tlsMode;
        settings.userName = c.userName;
        // Set in every row, so that the check for a leaked password has something to find.
        settings.password = QStringLiteral("pw-never-shown");
        settings.timeOutSeconds = 1;
        try {
            ProbeSmtpServer(settings);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const TlyError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message)))
                << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QLatin1String("pw-never-shown")));
        }
    }
    EXPECT_EQ(silent.Connections(), 0);
}

}  // namespace
}  // namespace tly
