// tslyhttpwatch as a service under the local back end against a fresh
// repository: what a request queues, listeners that follow the repository
// (shared ports, a port closed when its only monitor goes, a port held by
// another program, the remote stop flag, the service stop), and load with
// misbehaving clients.
#include "HTTPTestClient.h"
#include "MonitorServiceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tly::monitors::test {
namespace {

constexpr int kHTTPType = 383;

QByteArray ConnectionOnPort(int port) {
    return CompressBlobText(ConnectionText({{kPortPosition, QString::number(port)}}));
}

class HTTPWatchE2ETest : public MonitorServiceFixture,
                         public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override { Prepare(GetParam()); }
    void TearDown() override { Cleanup(); }

    void AddMonitor(int id, int connectionId, const QString& url) {
        repo_->AddMonitor({.id = id,
                           .type = kHTTPType,
                           .objectId = 500,
                           .connectionId = connectionId,
                           .parameters = QStringLiteral("x,y,") + url});
    }
};

TEST_P(HTTPWatchE2ETest, ARequestForAKnownUrlQueuesOnceAndOthersQueueNothing) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    AddMonitor(1, 60, QStringLiteral("trigger/run"));
    InstallAndStart(TSLYHTTPWATCH);
    ASSERT_TRUE(Eventually([&] { return Accepting(port); }));

    const QByteArray answer = Curl(port, QStringLiteral("/Trigger/Run"));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n")) << answer.toStdString();
    ASSERT_TRUE(Eventually([&] { return QueueRows() == 1; }));
    EXPECT_EQ(QueuedParameters(),
              QStringList{QStringLiteral("<Monitor ID>=1,<HTTP Monitor Url>=trigger/run")});
    EXPECT_EQ(Executions(1), 1);

    // The match is made before the answer: these have queued nothing once
    // answered.
    for (const char* target : {"/trigger/run?x=1", "//trigger/run"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(Is400WithClose(Curl(port, QString::fromLatin1(target))));
    }
    EXPECT_EQ(QueueRows(), 1);
    EXPECT_EQ(Executions(1), 1);

    // The service stop frees the data module: listeners stopped, SHUT_DOWN
    // stamped.
    ASSERT_TRUE(Stop());
    EXPECT_FALSE(Accepting(port));
    EXPECT_FALSE(NodeStatus()["SHUT_DOWN"].isNull());
    EXPECT_EQ(QueueRows(), 1);
}

class HTTPWatchPortsE2ETest : public HTTPWatchE2ETest {};

TEST_P(HTTPWatchPortsE2ETest, ListenersFollowTheRepositoryAndABusyPortKeepsNoOtherFromListening) {
    const std::vector<int> ports = FreePorts(3);
    const int p = ports[0];
    const int q = ports[1];
    const int busy = ports[2];
    PortHolder holder(busy);
    ASSERT_TRUE(holder.Ready());
    repo_->AddConnection(60, ConnectionOnPort(p));
    repo_->AddConnection(61, ConnectionOnPort(q));
    repo_->AddConnection(62, ConnectionOnPort(busy));
    AddMonitor(1, 60, QStringLiteral("one"));
    AddMonitor(2, 60, QStringLiteral("two"));
    AddMonitor(3, 61, QStringLiteral("three"));
    AddMonitor(4, 62, QStringLiteral("four"));
    InstallAndStart(TSLYHTTPWATCH);

    // The busy port is reported to the event log and the debug log at each
    // refresh; the other two ports listen, one socket each.
    const QString refused =
        QStringLiteral("Could not listen on port %1 of 0.0.0.0: Address already in use").arg(busy);
    ASSERT_TRUE(Eventually([&] { return Accepting(p) && Accepting(q); }));
    ASSERT_TRUE(Eventually([&] {
        const QStringList events = EventTexts();
        return std::any_of(events.begin(), events.end(), [&](const QString& text) {
            return text == kHTTPMonitorProgram.DisplayName() + QStringLiteral(" - ") + refused;
        });
    }));
    EXPECT_TRUE(DebugTexts().contains(refused));
    const QStringList onP = ListeningSockets(p);
    ASSERT_EQ(onP.size(), 1);
    EXPECT_TRUE(onP[0].contains(QStringLiteral("0.0.0.0:%1").arg(p))) << onP[0].toStdString();
    EXPECT_EQ(ListeningSockets(q).size(), 1);
    EXPECT_TRUE(Is400WithClose(Get(p, "/one")));
    EXPECT_TRUE(Is400WithClose(Get(p, "/TWO")));
    EXPECT_TRUE(Is400WithClose(Get(q, "/three")));
    ASSERT_TRUE(Eventually([&] { return QueueRows() == 3; }));

    // The only monitor of q disabled: q closes at the next refresh, p stays.
    repo_->SetMonitorEnabled(3, 0);
    ASSERT_TRUE(Eventually([&] { return !Accepting(q); }));
    EXPECT_TRUE(ListeningSockets(q).isEmpty());
    EXPECT_TRUE(Is400WithClose(Get(p, "/one")));

    // The other program lets its port go: the next refresh opens it.
    holder.Release();
    ASSERT_TRUE(Eventually([&] { return Accepting(busy); }));
    EXPECT_TRUE(Is400WithClose(Get(busy, "/four")));
    ASSERT_TRUE(Eventually([&] { return QueueRows() == 5; }));

    // The remote stop flag frees every listener; cleared, they come back.
    repo_->SetStopFlagValue(0);
    ASSERT_TRUE(Eventually([&] { return !Accepting(p) && !Accepting(busy); }));
    repo_->SetStopFlagValue(1);
    ASSERT_TRUE(Eventually([&] { return Accepting(p) && Accepting(busy); }));
    EXPECT_FALSE(Accepting(q));

    ASSERT_TRUE(Stop());
    EXPECT_EQ(QueueRows(), 5);
    EXPECT_EQ(Executions(1), 2);
    EXPECT_EQ(Executions(2), 1);
    EXPECT_EQ(Executions(3), 1);
    EXPECT_EQ(Executions(4), 1);
}

TEST_P(HTTPWatchPortsE2ETest, TheBindAddressSettingNarrowsEveryListener) {
    const std::vector<int> ports = FreePorts(2);
    repo_->AddConnection(60, ConnectionOnPort(ports[0]));
    repo_->AddConnection(61, ConnectionOnPort(ports[1]));
    AddMonitor(1, 60, QStringLiteral("one"));
    AddMonitor(2, 61, QStringLiteral("two"));
    SettingsStore(folder_.HivePath(), settings::kSettingsRoot)
        .WriteString(QStringLiteral("\\HTTPMonitor\\BindAddress"), QStringLiteral(" 127.0.0.1 "));
    InstallAndStart(TSLYHTTPWATCH);
    ASSERT_TRUE(Eventually([&] { return Accepting(ports[0]) && Accepting(ports[1]); }));
    for (const int port : ports) {
        const QStringList sockets = ListeningSockets(port);
        ASSERT_EQ(sockets.size(), 1);
        EXPECT_TRUE(sockets[0].contains(QStringLiteral(" 127.0.0.1:%1 ").arg(port)))
            << sockets[0].toStdString();
    }
    EXPECT_TRUE(Is400WithClose(Get(ports[1], "/two")));
    ASSERT_TRUE(Eventually([&] { return QueueRows() == 1; }));
    ASSERT_TRUE(Stop());
    EXPECT_EQ(Executions(2), 1);
}

TEST_P(HTTPWatchPortsE2ETest, LoadAndMisbehavingClientsAreServedWithoutLosingOrLeaving) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    AddMonitor(1, 60, QStringLiteral("one"));
    AddMonitor(2, 60, QStringLiteral("two"));
    InstallAndStart(TSLYHTTPWATCH);
    const qint64 pid = Pid();
    ASSERT_TRUE(Eventually([&] { return Accepting(port); }));
    ASSERT_TRUE(Heartbeats(2));
    const int threadsBefore = ProcessThreads(pid);
    ASSERT_GT(threadsBefore, 0);

    // 500 requests for known URLs from 8 clients.
    std::atomic<int> known{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            for (int i = c; i < 500; i += 8) {
                known += Is400WithClose(Get(port, i % 2 == 0 ? "/one" : "/Two")) ? 1 : 0;
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    clients.clear();
    EXPECT_EQ(known.load(), 500);

    // Misbehaving clients beside 16 clients of 1,000 unknown URLs each: a
    // client sending one byte a second of an endless header, a bad request
    // line, a bad version, a request line over the limit and a 1 MiB header.
    // None of them queues, and the others are answered meanwhile.
    std::atomic<bool> slowCut{false};
    std::atomic<int> slowBytes{0};
    std::thread slow([&] {
        const int sock = Connect(port);
        const QByteArray trickle = "GET /one HTTP/1.1\r\nX-Slow: " + QByteArray(120, 'z');
        for (const char byte : trickle) {
            if (::send(sock, &byte, 1, MSG_NOSIGNAL) != 1) {
                slowCut = true;
                break;
            }
            ++slowBytes;
            pollfd fd{sock, POLLIN, 0};
            if (::poll(&fd, 1, 1000) > 0) {  // answered, closed or reset
                char buffer[256];
                if (::recv(sock, buffer, sizeof buffer, 0) <= 0) {
                    slowCut = true;
                    break;
                }
            }
        }
        ::close(sock);
    });
    std::atomic<int> unknown{0};
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 1000; ++i) {
                unknown += Is400WithClose(Get(port, "/nothing/" + QByteArray::number(c * 1000 + i)))
                               ? 1
                               : 0;
            }
        });
    }
    EXPECT_TRUE(Is400WithClose(Request(port, "GARBAGE\r\n\r\n")));
    EXPECT_TRUE(Is400WithClose(Request(port, "GET /one HTTP/9.9\r\n\r\n")));
    EXPECT_TRUE(Is400WithClose(Get(port, "/one" + QByteArray(9000, 'u'))));
    const QByteArray huge =
        Request(port, "GET /one HTTP/1.1\r\nX-Big: " + QByteArray(1 << 20, 'h') + "\r\n\r\n");
    EXPECT_TRUE(huge.isEmpty() || Is400WithClose(huge)) << huge.left(200).toStdString();
    for (std::thread& client : clients) {
        client.join();
    }
    slow.join();
    EXPECT_EQ(unknown.load(), 16000);
    EXPECT_TRUE(slowCut.load());
    EXPECT_LT(slowBytes.load(), 120);
    EXPECT_TRUE(Is400WithClose(Get(port, "/elsewhere")));  // still answering

    // Back to the threads it had before the load.
    EXPECT_TRUE(Eventually([&] { return ProcessThreads(pid) == threadsBefore; }))
        << ProcessThreads(pid) << " threads, " << threadsBefore << " before";

    // The stop waits for the connection threads: every event is in.
    ASSERT_TRUE(Eventually([&] { return QueueRows() >= 500; }));
    ASSERT_TRUE(Stop());
    EXPECT_EQ(QueueRows(), 500);
    EXPECT_EQ(Executions(1), 250);
    EXPECT_EQ(Executions(2), 250);
    EXPECT_EQ(repo_->QueueIdGenerator() - Count(QStringLiteral("select min(QUEUE_ID) from QUEUE")),
              499);
}

INSTANTIATE_TEST_SUITE_P(Repositories, HTTPWatchE2ETest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);
INSTANTIATE_TEST_SUITE_P(Repositories, HTTPWatchPortsE2ETest,
                         ::testing::Values(RepositoryKind::Sqlite), KindName);

}  // namespace
}  // namespace tly::monitors::test
