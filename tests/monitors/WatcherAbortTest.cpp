// The abort flag of a check against a server that accepts the connection and
// never answers: the check waits there (its time-out is the default 60 s)
// until the flag is set, then gives up at once, reporting nothing and firing
// nothing; the transfer and the SFTP lister underneath say they were aborted.
#include "CurlTransfer.h"
#include "FTPCheckUn.h"
#include "IMAP4CheckUn.h"
#include "POP3CheckUn.h"
#include "SFTPLister.h"
#include "TestServers.h"
#include "WatcherRecorder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tly::monitors {
namespace {

using tly::testing::TSilentServer;
using namespace std::chrono_literals;

// Far below the 60 s time-out that would otherwise end the wait: the abort is
// seen within about a second.
constexpr auto kAbortBound = 10s;

// Waits (at most half a minute) until the silent server has accepted a
// connection, so that the check is under way.
bool WaitForConnection(const TSilentServer& silent) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (silent.Connections() < 1) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TReaderConnection SilentConnection(const TSilentServer& silent, int tls) {
    TReaderConnection c;
    c.Server = "127.0.0.1";
    c.Port = silent.Port();
    c.TLS = tls;
    c.TimeOut = 0;  // none set: the default of 60 s
    c.UserName = "u";
    c.Password = "p";
    c.FilesMask = "*.csv";
    c.DataBase = "INBOX";
    return c;
}

// Runs `wait` on a thread until the silent server has had a connection for
// a while, sets `abort` and returns how long `wait` took from then on to return.
std::chrono::steady_clock::duration AbortWhileWaiting(const TSilentServer& silent,
                                                      std::atomic<bool>& abort,
                                                      const std::function<void()>& wait) {
    std::thread waiting(wait);
    const bool connected = WaitForConnection(silent);
    EXPECT_TRUE(connected);
    // Past the first moments of the connection: the client now only waits
    // for the server, where libcurl looks at the flag about once a second.
    std::this_thread::sleep_for(1500ms);
    const auto start = std::chrono::steady_clock::now();
    abort = true;
    waiting.join();
    return std::chrono::steady_clock::now() - start;
}

enum class TKind { Ftp, Imap, Pop3 };

struct TWatcherCase {
    const char* name;
    TKind kind;
    int tls;
};

void PrintTo(const TWatcherCase& c, std::ostream* out) {
    *out << c.name;
}

class AbortedCheck : public ::testing::TestWithParam<TWatcherCase> {};

TEST_P(AbortedCheck, GivesUpAtOnceReportingAndFiringNothing) {
    const TWatcherCase& c = GetParam();
    TSilentServer silent;
    QTemporaryDir keys;
    std::unique_ptr<TMonitorCheck> watcher;
    switch (c.kind) {
        case TKind::Ftp: {
            auto ftp = std::make_unique<TFTPCheck>();
            ftp->KeyStorageFolder = keys.path();
            watcher = std::move(ftp);
            break;
        }
        case TKind::Imap:
            watcher = std::make_unique<TIMAP4Check>();
            break;
        case TKind::Pop3:
            watcher = std::make_unique<TPOP3Check>();
            break;
    }
    TWatcherRecorder recorder;
    recorder.Attach(*watcher);
    watcher->EVENT_MONITOR_ID = 5;
    watcher->Connection = SilentConnection(silent, c.tls);
    int fired = -1;
    const auto elapsed =
        AbortWhileWaiting(silent, watcher->Aborted, [&] { fired = recorder.Poll(*watcher); });
    EXPECT_LT(elapsed, kAbortBound);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(recorder.Errors.isEmpty()) << recorder.Errors.join('\n').toStdString();
    EXPECT_EQ(silent.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, AbortedCheck,
                         ::testing::Values(TWatcherCase{"FtpPlain", TKind::Ftp, 0},
                                           TWatcherCase{"FtpsImplicit", TKind::Ftp, 1},
                                           TWatcherCase{"FtpsRequired", TKind::Ftp, 2},
                                           TWatcherCase{"Sftp", TKind::Ftp, 4},
                                           TWatcherCase{"ImapPlain", TKind::Imap, 0},
                                           TWatcherCase{"ImapsImplicit", TKind::Imap, 2},
                                           TWatcherCase{"Pop3Plain", TKind::Pop3, 0},
                                           TWatcherCase{"Pop3sImplicit", TKind::Pop3, 2}),
                         [](const ::testing::TestParamInfo<TWatcherCase>& info) {
                             return info.param.name;
                         });

// The transfer itself: ended by the flag, not by a failure of its own.
TEST(AbortedTransfer, EndsWithTheAbortAsItsResult) {
    for (const char* scheme : {"ftp", "ftps", "imap", "pop3s"}) {
        SCOPED_TRACE(scheme);
        TSilentServer silent;
        const TReaderConnection c = SilentConnection(silent, 0);
        std::atomic<bool> abort{false};
        TCurlTransfer transfer(c, abort);
        transfer.SetTarget(QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(silent.Port()),
                           c.UserName, c.Password);
        bool performed = true;
        const auto elapsed =
            AbortWhileWaiting(silent, abort, [&] { performed = transfer.Perform(); });
        EXPECT_LT(elapsed, kAbortBound);
        EXPECT_FALSE(performed);
        EXPECT_TRUE(transfer.Aborted()) << transfer.ErrorText().toStdString();
    }
}

// The SFTP lister waits for the server's SSH greeting; the flag ends that
// wait, and a listing that has not begun never waits at all.
TEST(AbortedSFTPListing, EndsWithTheAbortAsItsResult) {
    TSilentServer silent;
    QTemporaryDir keys;
    const TReaderConnection c = SilentConnection(silent, 4);
    std::atomic<bool> abort{false};
    TSFTPListing listing;
    const auto elapsed = AbortWhileWaiting(
        silent, abort, [&] { listing = ListSFTPFolder(c, TSSHKeyStorage(keys.path()), abort); });
    EXPECT_LT(elapsed, kAbortBound);
    EXPECT_FALSE(listing.Ok);
    EXPECT_TRUE(listing.Aborted) << listing.ErrorText.toStdString();
    EXPECT_TRUE(listing.Entries.empty());

    // Already set: the listing gives up at its first wait.
    const TSFTPListing again = ListSFTPFolder(c, TSSHKeyStorage(keys.path()), abort);
    EXPECT_FALSE(again.Ok);
    EXPECT_TRUE(again.Aborted) << again.ErrorText.toStdString();
}

// Without the flag the same silent server ends the listing at the time-out,
// as a failure (not an abort) with the handshake's text.
TEST(AbortedSFTPListing, TimeOutIsAFailureNotAnAbort) {
    TSilentServer silent;
    QTemporaryDir keys;
    TReaderConnection c = SilentConnection(silent, 4);
    c.TimeOut = 1;
    const std::atomic<bool> abort{false};
    const TSFTPListing listing = ListSFTPFolder(c, TSSHKeyStorage(keys.path()), abort);
    EXPECT_FALSE(listing.Ok);
    EXPECT_FALSE(listing.Aborted);
    EXPECT_TRUE(listing.ErrorText.startsWith("SSH handshake with 127.0.0.1 port "))
        << listing.ErrorText.toStdString();
    EXPECT_TRUE(listing.ErrorText.endsWith("Timed out waiting on socket"))
        << listing.ErrorText.toStdString();
}

}  // namespace
}  // namespace tly::monitors
