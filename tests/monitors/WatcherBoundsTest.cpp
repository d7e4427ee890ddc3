// A broken or hostile server on loopback that logs the watcher in and then
// either streams its answer without end or trickles it some bytes a second
// (fast enough for the stall guard, never done): the check ends with one
// reported failure that says which bound it hit, fires nothing, and its
// memory stays bounded. FTP, IMAP4 and POP3 are scripted here; SFTP is
// OpenSSH's sshd whose sftp subsystem is a scripted server that lists a
// folder without end.
#include "CurlTransfer.h"
#include "FTPCheckUn.h"
#include "IMAP4CheckUn.h"
#include "KeyFolder.h"
#include "POP3CheckUn.h"
#include "TestServers.h"
#include "WatcherRecorder.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace tly::monitors {
namespace {

using namespace std::chrono_literals;

enum class TProtocol { Ftp, Sftp, Imap, Pop3 };
enum class TMisbehaviour { Endless, Trickle };

// A listening socket on 127.0.0.1 and an ephemeral port.
int Listen(int& port) {
    return tly::testing::ListenOnLoopback(4, port);
}

// Speaks just enough FTP, IMAP4 or POP3 to let a client log in, then
// misbehaves in the answer to the watcher's command: the listing (FTP, on the
// data connection), the SELECT (IMAP4) or the STAT (POP3) never ends.
class THostileServer {
  public:
    THostileServer(TProtocol protocol, TMisbehaviour misbehaviour)
        : protocol_(protocol), misbehaviour_(misbehaviour) {
        listener_ = Listen(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~THostileServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }
    // Bytes of the endless answer sent so far.
    long long Sent() const { return sent_; }

  private:
    // Waits for `fd` to be readable; false when the server stops first.
    bool WaitReadable(int fd) const {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                return true;
            }
        }
        return false;
    }
    bool Send(int fd, const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            if (stop_) {
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // The endless answer: `line` again and again, in large blocks or a few
    // bytes at a time, until the client goes away or the server stops.
    void Misbehave(int fd, const std::string& line) {
        if (misbehaviour_ == TMisbehaviour::Endless) {
            std::string block;
            while (block.size() < 64 * 1024) {
                block += line;
            }
            while (Send(fd, block)) {
                sent_ += static_cast<long long>(block.size());
            }
            return;
        }
        for (size_t i = 0;; i = (i + 1) % line.size()) {
            if (!Send(fd, std::string(1, line[i]))) {
                return;
            }
            ++sent_;
            std::this_thread::sleep_for(20ms);
        }
    }
    // One command line from the client; empty when it went away.
    std::string ReadLine(int fd) {
        std::string line;
        char c = 0;
        while (WaitReadable(fd) && recv(fd, &c, 1, 0) == 1) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line.empty() ? std::string(" ") : line;
            }
            line += c;
        }
        return {};
    }
    void Serve() {
        while (WaitReadable(listener_)) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            switch (protocol_) {
                case TProtocol::Ftp:
                    ServeFtp(fd);
                    break;
                case TProtocol::Sftp:  // sshd serves SFTP
                    break;
                case TProtocol::Imap:
                    ServeImap(fd);
                    break;
                case TProtocol::Pop3:
                    ServePop3(fd);
                    break;
            }
            close(fd);
        }
    }
    void ServeFtp(int fd) {
        Send(fd, "220 ready\r\n");
        int dataListener = -1;
        for (std::string line; !(line = ReadLine(fd)).empty();) {
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") {
                Send(fd, "331 password please\r\n");
            } else if (verb == "PASS") {
                Send(fd, "230 logged in\r\n");
            } else if (verb == "PWD") {
                Send(fd, "257 \"/\"\r\n");
            } else if (verb == "CWD" || verb == "TYPE") {
                Send(fd, "250 ok\r\n");
            } else if (verb == "EPSV") {
                int dataPort = 0;
                dataListener = Listen(dataPort);
                Send(fd, "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) +
                             "|)\r\n");
            } else if (verb == "LIST" && dataListener >= 0) {
                Send(fd, "150 here it comes\r\n");
                if (WaitReadable(dataListener)) {
                    const int data = accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (data >= 0) {
                        Misbehave(data, "-rw-r--r-- 1 u g 10 Dec 17 12:00 data.csv\r\n");
                        close(data);
                    }
                }
                close(dataListener);
                dataListener = -1;
                return;
            } else {
                Send(fd, "502 not here\r\n");
            }
        }
        if (dataListener >= 0) {
            close(dataListener);
        }
    }
    void ServeImap(int fd) {
        Send(fd, "* OK ready\r\n");
        for (std::string line; !(line = ReadLine(fd)).empty();) {
            const std::string tag = line.substr(0, line.find(' '));
            const std::string rest = line.substr(std::min(line.size(), tag.size() + 1));
            if (rest.rfind("CAPABILITY", 0) == 0) {
                Send(fd, "* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
            } else if (rest.rfind("LOGIN", 0) == 0) {
                Send(fd, tag + " OK logged in\r\n");
            } else if (rest.rfind("SELECT", 0) == 0) {
                Misbehave(fd, "* OK still selecting\r\n");
                return;
            } else {
                Send(fd, tag + " BAD not here\r\n");
            }
        }
    }
    void ServePop3(int fd) {
        Send(fd, "+OK ready\r\n");
        for (std::string line; !(line = ReadLine(fd)).empty();) {
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER" || verb == "PASS") {
                Send(fd, "+OK\r\n");
            } else if (verb == "STAT") {
                // Lines that are no status reply: the client keeps reading.
                Misbehave(fd, "* still counting\r\n");
                return;
            } else {
                Send(fd, "-ERR not here\r\n");
            }
        }
    }

    const TProtocol protocol_;
    const TMisbehaviour misbehaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

struct TBoundCase {
    const char* name;
    TProtocol protocol;
    TMisbehaviour misbehaviour;
};

void PrintTo(const TBoundCase& c, std::ostream* out) {
    *out << c.name;
}

class BoundedCheck : public ::testing::TestWithParam<TBoundCase> {};

// The scripted SFTP server for sshd's subsystem line.
QString HostileSftpSubsystem(TMisbehaviour misbehaviour) {
    return QStringLiteral("/usr/bin/python3 %1 %2")
        .arg(QStringLiteral(HOSTILE_SFTP_SERVER), misbehaviour == TMisbehaviour::Trickle
                                                      ? QStringLiteral("trickle")
                                                      : QStringLiteral("endless"));
}

TEST_P(BoundedCheck, EndsWithOneFailureNamingTheBound) {
    const TBoundCase& c = GetParam();
    // The scripted server of FTP and the mail protocols, or sshd for SFTP.
    std::unique_ptr<THostileServer> server;
    std::unique_ptr<tly::testing::TSshServer> ssh;
    if (c.protocol == TProtocol::Sftp) {
        ssh = std::make_unique<tly::testing::TSshServer>(HostileSftpSubsystem(c.misbehaviour));
    } else {
        server = std::make_unique<THostileServer>(c.protocol, c.misbehaviour);
    }
    // What the scripted server sent of its endless answer (sshd does not say).
    auto sent = [&] {
        return server ? " after " + std::to_string(server->Sent()) + " bytes" : std::string();
    };
    TKeyFolder keys(ssh ? QStringList{ssh->KnownHostsLine()} : QStringList{});
    std::unique_ptr<TMonitorCheck> watcher;
    switch (c.protocol) {
        case TProtocol::Ftp:
        case TProtocol::Sftp: {
            auto ftp = std::make_unique<TFTPCheck>();
            ftp->KeyStorageFolder = keys.Path();
            watcher = std::move(ftp);
            break;
        }
        case TProtocol::Imap:
            watcher = std::make_unique<TIMAP4Check>();
            break;
        case TProtocol::Pop3:
            watcher = std::make_unique<TPOP3Check>();
            break;
    }
    TWatcherRecorder recorder;
    recorder.Attach(*watcher);
    watcher->EVENT_MONITOR_ID = 7;
    TReaderConnection& connection = watcher->Connection;
    connection.Server = QStringLiteral("127.0.0.1");
    connection.UserName = QStringLiteral("u");
    connection.Password = QStringLiteral("secret-word");
    if (ssh) {
        keys.AddKey(QStringLiteral("watcher-key"), ssh->ClientKeyFile());
        connection.TLS = 4;
        connection.Port = ssh->Port();
        connection.UserName = ssh->UserName();
        connection.UsePublicKey = true;
        connection.SSLPublicKey = QStringLiteral("watcher-key");
        connection.Directory = ssh->Folder();
    } else {
        connection.Port = server->Port();
    }
    connection.Passive = true;
    connection.FilesMask = QStringLiteral("*.csv");
    connection.DataBase = QStringLiteral("INBOX");
    // A trickle is ended by the time limit of the whole check (four times
    // this), a stream by the size limit long before its time-out.
    // SFTP's key exchange and login (sshd starting the scripted subsystem)
    // run under this time-out too: on a busy machine (a load of 9 on 8 cores)
    // even three seconds were too short.
    const int trickleTimeOut = ssh ? 8 : 1;
    connection.TimeOut = c.misbehaviour == TMisbehaviour::Trickle ? trickleTimeOut : 60;

    // The poll runs on its own thread, so that a check that would never end
    // fails this test instead of hanging it: after the wait it is aborted.
    std::future<int> fired =
        std::async(std::launch::async, [&] { return recorder.Poll(*watcher); });
    const bool ended = fired.wait_for(60s) == std::future_status::ready;
    if (!ended) {
        watcher->Aborted = true;
    }
    EXPECT_TRUE(ended) << "the check ran on" << sent();
    EXPECT_EQ(fired.get(), 0);
    ASSERT_EQ(recorder.Errors.size(), ended ? 1 : 0) << recorder.Errors.join('\n').toStdString();
    if (!ended) {
        return;
    }
    const QString& error = recorder.Errors.first();
    if (c.protocol == TProtocol::Ftp || c.protocol == TProtocol::Sftp) {
        EXPECT_EQ(error, c.misbehaviour == TMisbehaviour::Trickle
                             ? QStringLiteral("7 The server did not complete its answer within "
                                              "%1 seconds")
                                   .arg(4 * trickleTimeOut)
                             : QStringLiteral("7 The server's answer is larger than %1 bytes")
                                   .arg(kMaxBodyBytes));
    } else {
        // The mail clients read these answers as control-connection replies,
        // which the client library bounds itself (its own reply size limit
        // and reply time-out); whichever bound comes first, the check fails.
        EXPECT_TRUE(error.startsWith(QStringLiteral("7 ")) && error.size() > 2)
            << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("secret-word"))) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BoundedCheck,
    ::testing::Values(TBoundCase{"FtpEndlessListing", TProtocol::Ftp, TMisbehaviour::Endless},
                      TBoundCase{"FtpTrickledListing", TProtocol::Ftp, TMisbehaviour::Trickle},
                      TBoundCase{"SftpEndlessListing", TProtocol::Sftp, TMisbehaviour::Endless},
                      TBoundCase{"SftpTrickledListing", TProtocol::Sftp, TMisbehaviour::Trickle},
                      TBoundCase{"ImapEndlessSelect", TProtocol::Imap, TMisbehaviour::Endless},
                      TBoundCase{"ImapTrickledSelect", TProtocol::Imap, TMisbehaviour::Trickle},
                      TBoundCase{"Pop3EndlessStat", TProtocol::Pop3, TMisbehaviour::Endless},
                      TBoundCase{"Pop3TrickledStat", TProtocol::Pop3, TMisbehaviour::Trickle}),
    [](const ::testing::TestParamInfo<TBoundCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tly::monitors
