// The IMAP4 and POP3 watchers against dovecot: plain text, STARTTLS/STLS
// and implicit TLS.
#include "IMAP4CheckUn.h"
#include "POP3CheckUn.h"
#include "TestServers.h"
#include "WatcherRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <tuple>

namespace tly::monitors {
namespace {

using tly::testing::TMailServer;
using tly::testing::TMailServerOptions;
using tly::testing::TSilentServer;

// Picks the watcher class a test creates and, with TMailTransport, the server port it connects to.
enum class TProtocol { Imap, Pop3 };

// One way of reaching the server. `tls` is copied into Connection.TLS; in these tests 0 is plain
// text, 1 upgrades when the server offers it, 2 is TLS from the first byte and 3 insists on the
// upgrade. `implicitPort` has to agree with it: only mode 2 goes with the IMAPS or POP3S port.
// `name` ends up in the test's name, so the parameterized cases keep to letters.
struct TMailTransport {
    const char* name;
    int tls;
    bool implicitPort;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; otherwise a failure prints the struct's raw bytes.
void PrintTo(const TMailTransport& t, std::ostream* out) {
    *out << t.name;
}

void PrintTo(const TProtocol& p, std::ostream* out) {
    *out << (p == TProtocol::Imap ? "IMAP4" : "POP3");
}

// One watcher of either kind against one dovecot.
class TMailRig {
  public:
    // Leaves the watcher ready to poll. Tests change single Connection fields afterwards, before
    // the poll that is to use them.
    TMailRig(TProtocol protocol, const TMailTransport& transport, TMailServerOptions options = {})
        : protocol(protocol), server(options) {
        if (protocol == TProtocol::Imap) {
            watcher = std::make_unique<TIMAP4Check>();
            watcher->Connection.Port =
                transport.implicitPort ? server.ImapsPort() : server.ImapPort();
            // The mailbox to select. Only IMAP gets one, as a POP3 login opens the user's single
            // maildrop.
            watcher->Connection.DataBase = "INBOX";
        } else {
            watcher = std::make_unique<TPOP3Check>();
            watcher->Connection.Port =
                transport.implicitPort ? server.Pop3sPort() : server.Pop3Port();
        }
        watcher->Connection.Server = server.Host();
        watcher->Connection.UserName = server.UserName;
        watcher->Connection.Password = server.Password;
        watcher->Connection.TLS = transport.tls;
        watcher->Connection.SSLCACert = server.CAFile();
        watcher->Connection.TimeOut = 20;
        // The recorder's error texts begin with this id, hence the "1 " in the expected messages.
        watcher->EVENT_MONITOR_ID = 1;
        recorder.Attach(*watcher);
    }

    int Poll() { return recorder.Poll(*watcher); }
    int Count() const {
        // The count is read through the concrete class. The cast is unchecked, so `protocol` must
        // keep the value the constructor chose the watcher by.
        return protocol == TProtocol::Imap ? static_cast<TIMAP4Check&>(*watcher).EmailsCount()
                                           : static_cast<TPOP3Check&>(*watcher).EmailsCount();
    }
    QString Errors() const { return recorder.Errors.join('\n'); }

    // Declaration order matters: members are destroyed in reverse, so the server is still there
    // while the recorder and then the watcher go.
    TProtocol protocol;
    TMailServer server;
    std::unique_ptr<TMonitorCheck> watcher;
    TWatcherRecorder recorder;
};

const TMailTransport kPlain{"Plain", 0, false};

class MailWatcher : public ::testing::TestWithParam<std::tuple<TProtocol, TMailTransport>> {
  protected:
    TProtocol Protocol() const { return std::get<0>(GetParam()); }
    const TMailTransport& Transport() const { return std::get<1>(GetParam()); }
};

// Messages present at creation fire at the first poll (compared with 0);
// more messages fire once; as many deleted as received fire nothing; an
// emptied mailbox is taken over and its next message fires.
TEST_P(MailWatcher, FiresWhenTheCountGrows) {
    // The count seen by the polls runs 3, 3, 5, 5, 0, 1. Only the rises to 3, to 5 and from 0 to 1
    // fire, each once however many messages arrived.
    TMailRig rig(Protocol(), Transport());
    rig.server.AddMessages(3);
    EXPECT_EQ(rig.Poll(), 1);
    EXPECT_EQ(rig.Count(), 3);
    EXPECT_EQ(rig.Poll(), 0);

    rig.server.AddMessages(2);
    EXPECT_EQ(rig.Poll(), 1);
    EXPECT_EQ(rig.Count(), 5);

    // The mailbox goes 5, 4, 5 between two polls; the watcher compares totals only, so the new
    // message goes unnoticed.
    rig.server.DeleteMessages(1);
    rig.server.AddMessages(1);
    EXPECT_EQ(rig.Poll(), 0);
    EXPECT_EQ(rig.Count(), 5);

    // The drop to 0 must be stored although nothing fires. Were 5 kept, the next single message
    // would compare as 1 against 5 and be missed.
    rig.server.DeleteMessages(5);
    EXPECT_EQ(rig.Poll(), 0);
    EXPECT_EQ(rig.Count(), 0);
    rig.server.AddMessages(1);
    EXPECT_EQ(rig.Poll(), 1);
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.Errors().toStdString();
    EXPECT_EQ(rig.recorder.Fired.size(), 3u);
}

// A failing event handler: reported, the count is not moved on, and the same
// increase fires at the next poll.
TEST_P(MailWatcher, FailedHandlerFiresAgainAtTheNextPoll) {
    TMailRig rig(Protocol(), Transport());
    rig.server.AddMessages(3);
    rig.recorder.FailNext = true;
    EXPECT_EQ(rig.Poll(), 0);
    EXPECT_EQ(rig.recorder.Errors, QStringList{"1 Queue insert failed"});
    // Still 0, so the next poll compares 3 with 0 again and fires.
    EXPECT_EQ(rig.Count(), 0);
    EXPECT_EQ(rig.Poll(), 1);
    EXPECT_EQ(rig.Count(), 3);
    EXPECT_EQ(rig.Poll(), 0);
}

// Two protocols by four transports give eight runs of each test, named for instance ImapPlain or
// Pop3ImplicitTls. GoogleTest requires these names to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Transports, MailWatcher,
    ::testing::Combine(::testing::Values(TProtocol::Imap, TProtocol::Pop3),
                       ::testing::Values(kPlain, TMailTransport{"StartTlsWhenOffered", 1, false},
                                         TMailTransport{"ImplicitTls", 2, true},
                                         TMailTransport{"StartTlsRequired", 3, false})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == TProtocol::Imap ? "Imap" : "Pop3") +
               std::get<1>(info.param).name;
    });

TEST(IMAP4Watcher, MailboxThatCannotBeSelectedIsReportedAtEachPoll) {
    TMailRig rig(TProtocol::Imap, kPlain);
    rig.server.AddMessages(2);
    // Blank, quote and backslash all need care in an IMAP quoted string, while the error has to
    // show the name unescaped.
    rig.watcher->Connection.DataBase = R"(No "such\ box)";
    EXPECT_EQ(rig.Poll(), 0);
    EXPECT_EQ(rig.Poll(), 0);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(rig.recorder.Errors, (QStringList{R"(1 Could not select mailbox:No "such\ box)",
                                                R"(1 Could not select mailbox:No "such\ box)"}));
    EXPECT_TRUE(rig.recorder.Fired.empty());
}

// The name goes to the server as one quoted string: a blank does not split it.
TEST(IMAP4Watcher, MailboxNameWithABlank) {
    TMailRig rig(TProtocol::Imap, kPlain);
    // Different counts tell the mailboxes apart: 4 would mean INBOX was read, 2 means the named
    // one.
    rig.server.AddMessages(4);
    rig.server.AddMessages(2, "Other Box");
    rig.watcher->Connection.DataBase = "Other Box";
    EXPECT_EQ(rig.Poll(), 1);
    EXPECT_EQ(rig.Count(), 2);
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.Errors().toStdString();
}

// A raw POP3 login; returns the server's answer to PASS. `keep` receives the
// still open socket when given.
QString Pop3Login(int port, const QString& user, const QString& password, int* keep = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A read that gets nothing for 10 s fails and ends the line, so a stuck server gives an answer
    // without "+OK" instead of a hang.
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "connect failed";
    }
    // Reads byte by byte so that nothing beyond the line is consumed. End of stream or an error
    // also ends it, with whatever has arrived; trimming drops the CR.
    auto readLine = [fd] {
        QByteArray line;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') {
            line.append(c);
        }
        return QString::fromUtf8(line).trimmed();
    };
    auto send = [fd](const QString& text) {
        const QByteArray bytes = (text + "\r\n").toUtf8();
        return write(fd, bytes.constData(), bytes.size()) == bytes.size();
    };
    // The greeting has to be taken first, or every answer would shift by one and USER's would be
    // returned as that to PASS.
    readLine();
    send("USER " + user);
    readLine();
    send("PASS " + password);
    const QString answer = readLine();
    // No QUIT is sent here, so the session stays open and the caller must close the socket. After
    // a failed connect `keep` is left untouched.
    if (keep != nullptr) {
        *keep = fd;
    } else {
        send("QUIT");
        readLine();
        close(fd);
    }
    return answer;
}

// The maildrop is locked while a POP3 session is open: the watcher ends its
// session in every poll, so another client can log in right after it.
TEST(POP3Watcher, SessionIsEndedAfterEachPoll) {
    TMailRig rig(TProtocol::Pop3, kPlain);
    rig.watcher->Connection.TimeOut = 5;
    rig.server.AddMessages(2);
    EXPECT_EQ(rig.Poll(), 1);
    EXPECT_TRUE(Pop3Login(rig.server.Pop3Port(), rig.server.UserName, rig.server.Password)
                    .startsWith("+OK"));

    // While another session holds the maildrop, a poll fails and is reported.
    int holder = -1;
    ASSERT_TRUE(Pop3Login(rig.server.Pop3Port(), rig.server.UserName, rig.server.Password, &holder)
                    .startsWith("+OK"));
    // Arrives while the maildrop is held: the failed poll must leave the known count at 2, so that
    // the first successful one sees 3 and fires.
    rig.server.AddMessages(1);
    EXPECT_EQ(rig.Poll(), 0);
    EXPECT_EQ(rig.recorder.Errors.size(), 1);
    // Closed without QUIT, so the server may need a moment to release the maildrop. The loop
    // therefore allows up to 50 polls, and the errors are not counted again.
    close(holder);
    // Once it is gone the poll succeeds, and the maildrop is free again after it.
    for (int i = 0; i < 50 && rig.recorder.Fired.size() < 2; ++i) {
        rig.Poll();
    }
    EXPECT_EQ(rig.recorder.Fired.size(), 2u);
    EXPECT_EQ(rig.Count(), 3);
    EXPECT_TRUE(Pop3Login(rig.server.Pop3Port(), rig.server.UserName, rig.server.Password)
                    .startsWith("+OK"));
}

// TLS required against a server without TLS: reported, never logs in; TLS
// "when offered" against it works in plain text.
TEST(MailWatchers, RequiredTlsNeverFallsBackToPlainText) {
    for (const TProtocol protocol : {TProtocol::Imap, TProtocol::Pop3}) {
        SCOPED_TRACE(protocol == TProtocol::Imap ? "IMAP4" : "POP3");
        TMailServerOptions options;
        options.Tls = false;
        TMailRig rig(protocol, {"Required", 3, false}, options);
        rig.server.AddMessages(1);
        EXPECT_EQ(rig.Poll(), 0);
        EXPECT_EQ(rig.recorder.Errors.size(), 1);
        // The server's own log shows that no login took place, which the watcher's error alone
        // would not prove.
        EXPECT_FALSE(rig.server.LogText().contains("Login: user=<mailer>"))
            << rig.server.LogText().toStdString();
        // Same server and message, only the mode changes. The login line now expected also
        // confirms that the check above looks for text the server really writes.
        rig.watcher->Connection.TLS = 1;
        EXPECT_EQ(rig.Poll(), 1);
        EXPECT_TRUE(rig.server.LogText().contains("Login: user=<mailer>"));
    }
}

// Mode 1 is included because "when offered" covers a server without TLS, not one whose certificate
// fails: that must not lead to a plain-text login either.
TEST(MailWatchers, UntrustedCertificateNeverFires) {
    for (const TProtocol protocol : {TProtocol::Imap, TProtocol::Pop3}) {
        for (const TMailTransport& transport :
             {TMailTransport{"Implicit", 2, true}, TMailTransport{"Required", 3, false},
              TMailTransport{"WhenOffered", 1, false}}) {
            SCOPED_TRACE(transport.name);
            TMailRig rig(protocol, transport);
            // Replaces the matching CA file set by the rig, leaving the server's certificate
            // unverifiable.
            rig.watcher->Connection.SSLCACert = rig.server.UntrustedCAFile();
            rig.server.AddMessages(2);
            EXPECT_EQ(rig.Poll(), 0);
            EXPECT_EQ(rig.recorder.Errors.size(), 1);
            EXPECT_FALSE(rig.Errors().contains(rig.server.Password));
            EXPECT_FALSE(rig.server.LogText().contains("Login: user=<mailer>"));
        }
    }
}

TEST(MailWatchers, WrongPasswordIsReportedWithoutIt) {
    for (const TProtocol protocol : {TProtocol::Imap, TProtocol::Pop3}) {
        TMailRig rig(protocol, kPlain);
        rig.server.AddMessages(1);
        rig.watcher->Connection.Password = "wrong-password-789";
        EXPECT_EQ(rig.Poll(), 0);
        // ASSERT rather than EXPECT, since the next lines index the first error.
        ASSERT_EQ(rig.recorder.Errors.size(), 1);
        EXPECT_TRUE(rig.recorder.Errors[0].startsWith("1 "));
        EXPECT_FALSE(rig.recorder.Errors[0].contains("wrong-password-789"));
        EXPECT_EQ(rig.Count(), 0);
    }
}

// A server that accepts and never answers holds a poll no longer than the
// connection's time-out (2 s here, against a default of 60).
TEST(MailWatchers, SilentServerEndsThePollAtTheTimeOut) {
    for (const TProtocol protocol : {TProtocol::Imap, TProtocol::Pop3}) {
        // The wait falls at different points: modes 0 and 3 wait for the server's greeting, mode 2
        // for its part of the TLS handshake.
        for (const int tls : {0, 2, 3}) {
            SCOPED_TRACE(tls);
            TSilentServer silent;
            std::unique_ptr<TMonitorCheck> watcher;
            if (protocol == TProtocol::Imap) {
                watcher = std::make_unique<TIMAP4Check>();
            } else {
                watcher = std::make_unique<TPOP3Check>();
            }
            TWatcherRecorder recorder;
            recorder.Attach(*watcher);
            watcher->EVENT_MONITOR_ID = 7;
            watcher->Connection.Server = "127.0.0.1";
            watcher->Connection.Port = silent.Port();
            watcher->Connection.TLS = tls;
            watcher->Connection.TimeOut = 2;
            watcher->Connection.UserName = "u";
            watcher->Connection.Password = "p";
            watcher->Connection.DataBase = "INBOX";
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(recorder.Poll(*watcher), 0);
            // Loose enough for a slow machine, yet far below 60 s, so a poll that ignored TimeOut
            // would be caught.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
            ASSERT_EQ(recorder.Errors.size(), 1);
            EXPECT_TRUE(recorder.Errors[0].startsWith("7 ")) << recorder.Errors[0].toStdString();
        }
    }
}

}  // namespace
}  // namespace tly::monitors
