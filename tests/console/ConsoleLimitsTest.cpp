// The console's listener under hostile clients on loopback: oversized bodies
// and heads are refused while they are read (the process's peak memory stays
// small and the handler never sees them), trickling clients take no
// connection thread and are cut off at the head's deadline, and a normal
// request is answered meanwhile. A busy port is named in the error.
#include "ConsoleHttpServer.h"
#include "LoopbackSockets.h"
#include "TlyError.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using tly::test::FreePort;
using tly::test::StatusKb;

// A socket from the loopback address `from` connected to 127.0.0.1:port,
// or -1; a send blocks at most 30 s.
int ConnectFrom(const char* from, int port) {
    const int sock = tly::test::ConnectFrom(from, port);
    if (sock >= 0) {
        const timeval sendLimit{30, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    }
    return sock;
}

// Reads until the peer closes or resets, or the time is up.
QByteArray ReadToEnd(int sock, std::chrono::milliseconds timeout = 30s) {
    QByteArray data;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return data;
        }
        char buffer[4096];
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return data;
        }
        data.append(buffer, static_cast<qsizetype>(n));
    }
}

bool SendAll(int sock, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(sock, bytes.constData() + done,
                                 static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// One GET on a new connection from 127.0.0.1: the answer.
QByteArray NormalGet(int port) {
    const int sock = ConnectFrom("127.0.0.1", port);
    if (sock < 0) {
        return {};
    }
    SendAll(sock, "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer = ReadToEnd(sock);
    ::close(sock);
    return answer;
}

class ConsoleLimitsTest : public ::testing::Test {
  protected:
    void StartServer(std::chrono::milliseconds headTimeout = 10s) {
        httplisten::TListenerLimits limits = TConsoleHttpServer::DefaultLimits();
        limits.HeadTimeout = headTimeout;
        server_ = std::make_unique<TConsoleHttpServer>(
            [this](const TConsoleRequest& request, TConsoleResponse& response) {
                ++handled_;
                response.SendText(200, QStringLiteral("ok ") + request.Path());
            },
            limits);
        port_ = FreePort();
        server_->Start(port_);
    }
    void TearDown() override {
        if (server_) {
            server_->Stop();
        }
    }

    std::unique_ptr<TConsoleHttpServer> server_;
    int port_ = 0;
    std::atomic<int> handled_{0};
};

// A request whose head or body is far over the limits, sent from 127.0.0.2
// while a reader takes the answer; a normal request goes in meanwhile.
struct Attack {
    const char* name;
    QByteArray head;           // up to and including the blank line, or not ended
    qsizetype bodyBytes;       // sent after the head, in pieces
    bool chunked;              // pieces framed as chunks
    QByteArray expectedStart;  // the answer's start, when the client can read it
};

TEST_F(ConsoleLimitsTest, OversizedRequestsAreRefusedWhileReadAndOthersAreServed) {
    constexpr qsizetype kMiB = 1024 * 1024;
    const QByteArray manyLines = [] {
        QByteArray lines;
        lines.reserve(16 * kMiB);
        while (lines.size() < 16 * kMiB) {
            lines += "X-A: b\r\n";
        }
        return lines;
    }();
    const QByteArray post = "POST /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const Attack attacks[] = {
        {"octet-stream body",
         post + "Content-Type: application/octet-stream\r\nContent-Length: " +
             QByteArray::number(32 * kMiB) + "\r\n\r\n",
         32 * kMiB, false, "HTTP/1.1 413 "},
        {"form body",
         post + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             QByteArray::number(32 * kMiB) + "\r\n\r\n",
         32 * kMiB, false, "HTTP/1.1 413 "},
        {"chunked body",
         post + "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
         32 * kMiB, true, "HTTP/1.1 400 "},
        {"16 MiB of header lines", post + manyLines + "\r\n", 0, false, "HTTP/1.1 400 "},
        {"one 16 MiB header line", post + "X-Big: " + QByteArray(16 * kMiB, 'h') + "\r\n\r\n", 0,
         false, "HTTP/1.1 400 "},
    };
    StartServer();
    ASSERT_TRUE(NormalGet(port_).startsWith("HTTP/1.1 200 "));
    const long before = StatusKb("VmHWM");
    ASSERT_GT(before, 0);
    handled_ = 0;
    const QByteArray piece(64 * 1024, 'p');
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const int sock = ConnectFrom("127.0.0.2", port_);
        ASSERT_GE(sock, 0);
        QByteArray answer;
        std::thread reader([&] { answer = ReadToEnd(sock); });
        std::atomic<bool> everythingSent{false};
        std::thread sender([&] {
            if (!SendAll(sock, attack.head)) {
                return;
            }
            for (qsizetype sent = 0; sent < attack.bodyBytes; sent += piece.size()) {
                const QByteArray frame =
                    attack.chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                                   : piece;
                if (!SendAll(sock, frame)) {
                    return;
                }
            }
            everythingSent = !attack.chunked || SendAll(sock, "0\r\n\r\n");
        });
        const QByteArray normal = NormalGet(port_);
        sender.join();
        reader.join();
        ::close(sock);
        EXPECT_TRUE(normal.startsWith("HTTP/1.1 200 ")) << normal.left(80).toStdString();
        // The listener stopped reading early: the client either read the
        // refusal, or could not even send everything before the reset.
        EXPECT_TRUE(answer.startsWith(attack.expectedStart) ||
                    (answer.isEmpty() && !everythingSent.load()))
            << answer.left(80).toStdString();
        EXPECT_FALSE(answer.startsWith("HTTP/1.1 200 ")) << answer.left(80).toStdString();
    }
    // Only the normal requests reached the handler.
    EXPECT_EQ(handled_.load(), static_cast<int>(std::size(attacks)));
    const long grown = StatusKb("VmHWM") - before;
    EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " KiB";
}

// The header count: 100 header lines are taken, 101 are refused with 400.
TEST_F(ConsoleLimitsTest, TheHeaderLineCountIsBounded) {
    StartServer();
    struct Case {
        int extraLines;  // besides Host and Connection
        QByteArray expectedStart;
    };
    const Case cases[] = {{98, "HTTP/1.1 200 "}, {99, "HTTP/1.1 400 "}, {150, "HTTP/1.1 400 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extraLines);
        QByteArray request = "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        for (int i = 0; i < c.extraLines; ++i) {
            request += "X-N" + QByteArray::number(i) + ": v\r\n";
        }
        request += "\r\n";
        const int sock = ConnectFrom("127.0.0.1", port_);
        ASSERT_GE(sock, 0);
        std::thread sender([&] { SendAll(sock, request); });
        const QByteArray answer = ReadToEnd(sock);
        sender.join();
        ::close(sock);
        EXPECT_TRUE(answer.startsWith(c.expectedStart)) << answer.left(80).toStdString();
    }
    EXPECT_EQ(handled_.load(), 1);
}

// 64 clients from two addresses trickle an endless head, a byte a second:
// each byte comes well within any per-read time-out, the head never ends.
// A normal request is answered at once meanwhile, and every trickling
// connection is closed at the head's deadline.
TEST_F(ConsoleLimitsTest, TricklingClientsHoldNoThreadAndAreCutOffAtTheHeadDeadline) {
    StartServer(3s);
    const long before = StatusKb("VmHWM");
    constexpr int kClients = 64;
    constexpr int kBytes = 8;  // the trickle would last 8 s
    std::vector<int> socks;
    for (int i = 0; i < kClients; ++i) {
        socks.push_back(ConnectFrom(i % 2 == 0 ? "127.0.0.3" : "127.0.0.4", port_));
        ASSERT_GE(socks.back(), 0);
        std::this_thread::sleep_for(5ms);  // each one accepted, none lost to a short backlog
    }
    const auto start = Clock::now();
    std::vector<Clock::duration> cutAfter(kClients, Clock::duration::max());
    std::thread trickle([&] {
        const QByteArray head = "GET /login.html HTTP/1.1\r\nX-Slow: zzzzzzzzzzzzzzzzzzzz";
        for (int b = 0; b < kBytes; ++b) {
            for (int i = 0; i < kClients; ++i) {
                if (cutAfter[i] != Clock::duration::max()) {
                    continue;
                }
                pollfd fd{socks[i], POLLIN, 0};
                char byte = 0;
                if ((::poll(&fd, 1, 0) > 0 && ::recv(socks[i], &byte, 1, MSG_DONTWAIT) <= 0) ||
                    ::send(socks[i], head.constData() + b, 1, MSG_NOSIGNAL) != 1) {
                    cutAfter[i] = Clock::now() - start;
                }
            }
            std::this_thread::sleep_for(1s);
        }
    });
    std::this_thread::sleep_for(1500ms);  // every trickler has sent a byte or two
    const auto asked = Clock::now();
    const QByteArray normal = NormalGet(port_);
    const auto waited = Clock::now() - asked;
    trickle.join();
    for (const int sock : socks) {
        ::close(sock);
    }
    EXPECT_TRUE(normal.startsWith("HTTP/1.1 200 ")) << normal.left(80).toStdString();
    EXPECT_LT(waited, 2s) << "the normal request waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                          << " ms";
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        // Cut off at the 3 s deadline: seen by the next byte, well before
        // the trickle's end.
        EXPECT_LT(cutAfter[i], 6s);
    }
    EXPECT_EQ(handled_.load(), 1);
    const long grown = StatusKb("VmHWM") - before;
    EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " KiB";
}

// More clients than connection threads send a whole head that announces a
// form and then only a part of it: no thread waits for those bodies, a
// normal request is answered at once, and each of them is closed unanswered
// at the body's deadline. A body that comes in pieces within the deadline
// is answered.
TEST_F(ConsoleLimitsTest, SlowBodiesHoldNoThreadAndAreCutOffAtTheBodyDeadline) {
    httplisten::TListenerLimits limits = TConsoleHttpServer::DefaultLimits();
    limits.BodyTimeout = 4s;
    server_ = std::make_unique<TConsoleHttpServer>(
        [this](const TConsoleRequest& request, TConsoleResponse& response) {
            ++handled_;
            response.SendText(200, QStringLiteral("ok ") + request.FormValue("username"));
        },
        limits);
    port_ = FreePort();
    server_->Start(port_);
    const QByteArray head =
        "POST /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 30\r\n\r\n";
    const int kClients = TConsoleHttpServer::kDefaultThreads + 8;
    std::vector<int> socks;
    for (int i = 0; i < kClients; ++i) {
        socks.push_back(ConnectFrom("127.0.0.5", port_));
        ASSERT_GE(socks.back(), 0);
        ASSERT_TRUE(SendAll(socks.back(), head + "username=slow"));
    }
    std::this_thread::sleep_for(300ms);
    const auto asked = Clock::now();
    const QByteArray normal = NormalGet(port_);
    const auto waited = Clock::now() - asked;
    EXPECT_TRUE(normal.startsWith("HTTP/1.1 200 ")) << normal.left(80).toStdString();
    EXPECT_LT(waited, 2s) << "the normal request waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                          << " ms";

    // A body in two pieces, the second a second later.
    const int pieces = ConnectFrom("127.0.0.6", port_);
    ASSERT_GE(pieces, 0);
    ASSERT_TRUE(SendAll(pieces, head + "username=in-two-"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(SendAll(pieces, "pieces-at-last"));
    const QByteArray whole = ReadToEnd(pieces);
    ::close(pieces);
    EXPECT_TRUE(whole.startsWith("HTTP/1.1 200 ")) << whole.left(80).toStdString();
    EXPECT_TRUE(whole.endsWith("ok in-two-pieces-at-last")) << whole.right(80).toStdString();

    for (const int sock : socks) {
        EXPECT_TRUE(ReadToEnd(sock, 10s).isEmpty());
        ::close(sock);
    }
    EXPECT_EQ(handled_.load(), 2);
}

// A handler that hangs (a statement whose server no longer answers): past
// the answer time-out the client gets the time-out text with 503 and the end
// of the connection while the handler still hangs; its late answer is
// dropped. A page that stalls after its first piece is cut off.
TEST_F(ConsoleLimitsTest, AnAnswerThatDoesNotComeEndsWithAnErrorAtTheTimeOut) {
    httplisten::TListenerLimits limits = TConsoleHttpServer::DefaultLimits();
    limits.AnswerTimeout = 1s;
    limits.AnswerTimeoutText = "The repository did not answer.";
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    server_ = std::make_unique<TConsoleHttpServer>(
        [&](const TConsoleRequest& request, TConsoleResponse& response) {
            ++handled_;
            if (request.Path() == QStringLiteral("/stalls.html")) {
                response.StreamPage([&](const TConsoleResponse::Writer& write) {
                    write(QByteArray("<html><body>first piece"));
                    std::unique_lock guard(lock);
                    changed.wait(guard, [&] { return release; });
                    write(QByteArray("late piece</body></html>"));
                });
                return;
            }
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return release; });
            response.SendText(200, QStringLiteral("late"));
        },
        limits);
    port_ = FreePort();
    server_->Start(port_);

    const auto asked = Clock::now();
    const QByteArray hung = NormalGet(port_);
    const auto waited = Clock::now() - asked;
    EXPECT_TRUE(hung.startsWith("HTTP/1.1 503 ")) << hung.left(80).toStdString();
    EXPECT_TRUE(hung.endsWith("\r\n\r\nThe repository did not answer.")) << hung.toStdString();
    EXPECT_LT(waited, 5s);

    const int sock = ConnectFrom("127.0.0.1", port_);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(SendAll(sock, "GET /stalls.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const QByteArray cut = ReadToEnd(sock, 10s);
    ::close(sock);
    EXPECT_TRUE(cut.startsWith("HTTP/1.1 200 ")) << cut.left(80).toStdString();
    EXPECT_TRUE(cut.contains("first piece"));
    EXPECT_FALSE(cut.contains("late piece"));
    EXPECT_FALSE(cut.endsWith("0\r\n\r\n")) << "the cut page ended as if whole";

    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    server_->Stop();
    server_.reset();
    EXPECT_EQ(handled_.load(), 2);
}

// Requests one after the other go to the worker that went idle last, not
// round the whole pool: a few warm workers serve them, the others stay idle.
TEST_F(ConsoleLimitsTest, RequestsOneAfterTheOtherStayWithTheWorkersIdleLast) {
    std::mutex lock;
    std::set<std::thread::id> workers;
    server_ = std::make_unique<TConsoleHttpServer>(
        [&](const TConsoleRequest&, TConsoleResponse& response) {
            {
                std::lock_guard guard(lock);
                workers.insert(std::this_thread::get_id());
            }
            ++handled_;
            response.SendText(200, QStringLiteral("ok"));
        },
        TConsoleHttpServer::DefaultLimits());
    port_ = FreePort();
    server_->Start(port_);
    constexpr int kRequests = 3 * TConsoleHttpServer::kDefaultThreads;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(NormalGet(port_).startsWith("HTTP/1.1 200 ")) << "request " << i;
    }
    EXPECT_EQ(handled_.load(), kRequests);
    std::lock_guard guard(lock);
    EXPECT_LE(workers.size(), 3u) << "of " << TConsoleHttpServer::kDefaultThreads << " workers";
}

TEST(ConsoleListenerPortTest, ABusyPortIsNamedInTheError) {
    const int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    const int no = 0;
    ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin6_port);

    TConsoleHttpServer server([](const TConsoleRequest&, TConsoleResponse&) {});
    try {
        server.Start(port);
        ADD_FAILURE() << "a busy port was bound";
    } catch (const TlyError& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("Could not bind socket on port %1. Address and port are already in use.")
                .arg(port));
    }
    EXPECT_FALSE(server.Running());
    ::close(holder);
}

}  // namespace
}  // namespace tly::console::test
