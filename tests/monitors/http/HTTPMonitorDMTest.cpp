// The HTTP program's data module in the test's process, against fresh
// repositories on SQLite and PostgreSQL, with real listeners on loopback:
// what a request queues, one listener per port, entries that follow or keep
// their rows, refused rows and busy ports, the remote stop flag and the end
// of the module, queue failures, and refreshes while requests are queued.
// The refreshes are driven by the test (the worker's rhythm is the frame's).
#include "FrameTestSupport.h"
#include "HTTPMonitorDMUn.h"
#include "HTTPTestClient.h"
#include "TlyError.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace tly::monitors::test {
namespace {

constexpr int kHTTPType = 383;

bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 12000; ++i) {  // at most two minutes: a guard against a hang
        if (condition()) {
            return true;
        }
        QThread::msleep(10);
    }
    return condition();
}

QByteArray ConnectionOnPort(int port) {
    return CompressBlobText(ConnectionText({{kPortPosition, QString::number(port)}}));
}

TEST(HTTPMonitorSettingsTest, TheBindAddressComesFromTheSettingsElseAllIPv4Addresses) {
    const struct {
        std::optional<QString> stored;
        QString expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("0.0.0.0")},
        {QString(), QStringLiteral("0.0.0.0")},
        {QStringLiteral("   "), QStringLiteral("0.0.0.0")},
        {QStringLiteral(" 127.0.0.1 "), QStringLiteral("127.0.0.1")},
        {QStringLiteral("::"), QStringLiteral("::")},
    };
    const THTTPListenerOptions defaults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(absent)")).toStdString());
        FrameEnvironment env;
        SettingsStore store(env.HivePath(), settings::kSettingsRoot);
        store.WriteString(QStringLiteral("\\TAppPropDlgFrm\\LogDir_Text"), QStringLiteral("/tmp"));
        if (c.stored) {
            store.WriteString(kHTTPMonitorBindAddressPath, *c.stored);
        }
        const THTTPListenerOptions options = THTTPMonitorDM::ReadListenerOptions(*store.Read());
        EXPECT_EQ(options.BindAddress, c.expected);
        EXPECT_EQ(options.MaxConnections, defaults.MaxConnections);
        EXPECT_EQ(options.MaxRequestHeadBytes, defaults.MaxRequestHeadBytes);
    }
}

class HTTPMonitorDMTest : public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override {
        repo_ = std::make_unique<FrameRepository>(GetParam(), env_.Folder());
        repo_->WriteSettings(env_.HivePath(), QStringLiteral("/var/log/tly"));
        repo_->AddPackage(500, QStringLiteral("Nightly load"));
    }

    std::unique_ptr<THTTPMonitorDM> Connect() {
        THTTPListenerOptions options;
        options.BindAddress = QStringLiteral("127.0.0.1");
        auto dm = std::make_unique<THTTPMonitorDM>(options);
        dm->PrepareConnection();
        return dm;
    }
    void AddMonitor(int id, int connectionId, const QString& parameters, int objectId = 500) {
        repo_->AddMonitor({.id = id,
                           .type = kHTTPType,
                           .objectId = objectId,
                           .connectionId = connectionId,
                           .parameters = parameters,
                           .expected = kExpected});
    }
    void SetPort(int connectionId, int port) {
        repo_->Exec(QStringLiteral("update CONNECTIONS set CONNECTION_PARAMETERS = :P where "
                                   "OBJECT_ID = :ID"),
                    {{"P", ConnectionOnPort(port)}, {"ID", connectionId}});
    }
    qint64 Rows() { return repo_->Int(QStringLiteral("select count(*) from QUEUE")); }
    qint64 Executions(int id) {
        return repo_->Int(QStringLiteral("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where "
                                         "EVENT_MONITOR_ID = :ID"),
                          {{"ID", id}});
    }
    // The parameter texts of the queued rows, in queue order.
    QStringList QueuedParameters() {
        QStringList texts;
        for (const auto& row :
             repo_->Rows(QStringLiteral("select OBJECT_PARAMETERS from QUEUE order by QUEUE_ID"))) {
            texts << DecompressBlobText(row[0].toByteArray());
        }
        return texts;
    }
    // The entry of a monitor in the module's tables, with its port.
    std::optional<std::pair<int, TTlyUrl>> Entry(const THTTPMonitorDM& dm, int id) {
        for (const auto& [port, urls] : dm.Monitors()) {
            for (const TTlyUrl& entry : urls) {
                if (entry.EVENT_MONITOR_ID == id) {
                    return std::make_pair(port, entry);
                }
            }
        }
        return std::nullopt;
    }
    // A refresh whose failure text (none: empty) the test looks at.
    static QString Refresh(THTTPMonitorDM& dm) {
        try {
            dm.UpdateMonitors();
            return {};
        } catch (const TlyError& error) {
            return error.message().isEmpty() ? QStringLiteral("(empty failure)") : error.message();
        }
    }

    const QDateTime kExpected = QDateTime(QDate(2024, 5, 17), QTime(6, 30, 0), Qt::LocalTime);
    FrameEnvironment env_;
    std::unique_ptr<FrameRepository> repo_;
};

TEST_P(HTTPMonitorDMTest, AKnownUrlQueuesOnceAndOtherTargetsQueueNothing) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    AddMonitor(1, 60, QStringLiteral("x,y,trigger/run,z"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_EQ(dm->ListeningPorts(), std::vector<int>{port});

    const QByteArray answer = Curl(port, QStringLiteral("/Trigger/Run"));
    EXPECT_TRUE(Is400WithClose(answer)) << answer.toStdString();
    ASSERT_TRUE(Eventually([&] { return Rows() == 1; }));
    EXPECT_EQ(Executions(1), 1);
    const auto row = repo_->Row(QStringLiteral("select * from QUEUE"));
    EXPECT_EQ(DecompressBlobText(row.at("OBJECT_PARAMETERS").toByteArray()),
              QStringLiteral("<Monitor ID>=1,<HTTP Monitor Url>=trigger/run"));
    EXPECT_EQ(row.at("EXPECTED_EXECUTION_TIME").toDateTime(), kExpected);
    EXPECT_EQ(row.at("OBJECT_ID").toInt(), 500);
    EXPECT_EQ(row.at("OBJECT_NAME").toString(), QStringLiteral("Nightly load"));
    EXPECT_EQ(row.at("COMPUTER_NAME").toString(), QStringLiteral("runner1"));
    EXPECT_EQ(row.at("APPLICATION_EXECUTED_PLATFORM").toString(), kPlatform);
    EXPECT_EQ(row.at("STATUS").toString(), QStringLiteral("P"));
    EXPECT_EQ(row.at("USE_AGENT").toInt(), 1);
    EXPECT_EQ(row.at("LOG_FILE").toString(),
              QStringLiteral("/var/log/tly/Package_%1.log").arg(row.at("QUEUE_ID").toInt()));

    // The match is decided before the answer: once these are answered, they
    // have queued whatever they were going to.
    for (const char* target : {"/trigger/run?x=1", "//trigger/run", "/trigger/run/", "/x"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(Is400WithClose(Curl(port, QString::fromLatin1(target))));
    }
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Executions(1), 1);
}

TEST_P(HTTPMonitorDMTest, TheQueuedUrlIsEscapedAndTheStoredOneMatchedAsItStands) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    // Item 2 as stored: "hook\tab" (a backslash and "tab"), not unescaped.
    AddMonitor(2, 60, QStringLiteral("x,y,hook\\tab?k=1"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_TRUE(Is400WithClose(Get(port, "/hook\\TAB?k=1")));
    ASSERT_TRUE(Eventually([&] { return Rows() == 1; }));
    EXPECT_EQ(QueuedParameters(),
              QStringList{QStringLiteral("<Monitor ID>=2,<HTTP Monitor Url>=hook\\\\tab?k=1")});
    EXPECT_EQ(Executions(2), 1);
    // The escaped form is another URL.
    EXPECT_TRUE(Is400WithClose(Get(port, "/hook\\\\tab?k=1")));
    dm.reset();  // waits for the listeners' connection threads
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Executions(2), 1);
}

TEST_P(HTTPMonitorDMTest, ARowWithFewerThanThreeItemsIsMatchedByTheBareSlash) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    AddMonitor(4, 60, QStringLiteral("a,b"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_TRUE(Is400WithClose(Get(port, "/")));
    ASSERT_TRUE(Eventually([&] { return Rows() == 1; }));
    EXPECT_EQ(QueuedParameters(),
              QStringList{QStringLiteral("<Monitor ID>=4,<HTTP Monitor Url>=")});
}

TEST_P(HTTPMonitorDMTest, AnEventForAMissingObjectIsCountedAndQueuesNothing) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    AddMonitor(1, 60, QStringLiteral("x,y,gone"), 999);
    AddMonitor(2, 60, QStringLiteral("x,y,here"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_TRUE(Is400WithClose(Get(port, "/gone")));
    EXPECT_TRUE(Is400WithClose(Get(port, "/here")));
    ASSERT_TRUE(Eventually([&] { return Executions(1) == 1 && Executions(2) == 1; }));
    EXPECT_EQ(QueuedParameters(),
              QStringList{QStringLiteral("<Monitor ID>=2,<HTTP Monitor Url>=here")});
}

TEST_P(HTTPMonitorDMTest, AFailedQueueInsertIsLoggedChangesNothingAndIsStillAnswered) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    AddMonitor(7, 60, QStringLiteral("x,y,run"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    // No identifiers of the queue's type: drawing one fails.
    repo_->Exec(QStringLiteral("delete from ID_GENERATOR where ID_TYPE = 2"));
    EXPECT_TRUE(Is400WithClose(Get(port, "/run")));
    ASSERT_TRUE(Eventually([&] { return env_.DebugLog().contains(QStringLiteral("\t7 ")); }));
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Executions(7), 0);  // the count belongs to the row that was not written
    EXPECT_TRUE(Is400WithClose(Get(port, "/run")));  // and the listener goes on
}

TEST_P(HTTPMonitorDMTest, ManyClientsAtOnceQueueEveryTriggerExactlyOnce) {
    // 16 clients, 2,000 triggers of one monitor; amid them, in some cases,
    // one trigger of a monitor whose object is missing (counted, nothing
    // queued) or whose row the database refuses (held, nothing lost).
    constexpr int kClients = 16;
    constexpr int kPerClient = 125;
    constexpr int kTriggers = kClients * kPerClient;
    enum class Odd { None, Missing, Refused };
    for (const Odd odd : {Odd::None, Odd::Missing, Odd::Refused}) {
        SCOPED_TRACE(odd == Odd::None
                         ? "all objects present"
                         : (odd == Odd::Missing ? "a missing object" : "a refused row"));
        repo_->Exec(QStringLiteral("delete from QUEUE"));
        repo_->Exec(QStringLiteral("delete from EVENT_MONITORS"));
        repo_->Exec(QStringLiteral("delete from CONNECTIONS"));
        const int port = FreePort();
        repo_->AddConnection(60, ConnectionOnPort(port));
        AddMonitor(1, 60, QStringLiteral("x,y,run"));
        AddMonitor(2, 60, QStringLiteral("x,y,gone"), 999);
        if (odd == Odd::Refused) {
            repo_->AddPackage(77, QStringLiteral("Refused load"));
            AddMonitor(3, 60, QStringLiteral("x,y,refused"), 77);
            repo_->Exec(GetParam() == RepositoryKind::PostgreSQL
                            ? QStringLiteral("alter table QUEUE add constraint NOT_77 check "
                                             "(OBJECT_ID <> 77)")
                            : QStringLiteral("create trigger NOT_77 before insert on QUEUE when "
                                             "new.OBJECT_ID = 77 begin select raise(abort, "
                                             "'refused'); end"));
        }
        const char* const oddTarget = odd == Odd::Missing ? "/gone" : "/refused";
        auto dm = Connect();
        ASSERT_EQ(Refresh(*dm), "");
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < kPerClient; ++i) {
                    if (odd != Odd::None && c == kClients / 2 && i == kPerClient / 2) {
                        answered += Is400WithClose(Get(port, oddTarget)) ? 1 : 0;
                    }
                    answered += Is400WithClose(Get(port, "/run")) ? 1 : 0;
                }
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
        EXPECT_EQ(answered.load(), kTriggers + (odd == Odd::None ? 0 : 1));
        dm->DestroyMonitors();  // waits for the connection threads
        EXPECT_EQ(dm->QueueStatus().Dropped, 0u);
        if (odd == Odd::Refused) {
            // The refused event waits on disk, and those after it in order;
            // once the database takes it, every one is queued.
            EXPECT_GE(dm->QueueStatus().Held, 1);
            EXPECT_EQ(Rows() + dm->QueueStatus().Held, kTriggers + 1);
            repo_->Exec(GetParam() == RepositoryKind::PostgreSQL
                            ? QStringLiteral("alter table QUEUE drop constraint NOT_77")
                            : QStringLiteral("drop trigger NOT_77"));
            dm->ReplayHeldEvents();
            EXPECT_EQ(repo_->Int(QStringLiteral("select count(*) from QUEUE where OBJECT_ID = 77")),
                      1);
            EXPECT_EQ(Executions(3), 1);
        }
        EXPECT_EQ(dm->QueueStatus().Held, 0);
        if (odd != Odd::Refused) {
            // Triggers that came together were written together: no group
            // failed over to the one-by-one path.
            EXPECT_FALSE(env_.DebugLog().contains(QStringLiteral("A group of")))
                << env_.DebugLog().toStdString();
        }
        EXPECT_EQ(repo_->Int(QStringLiteral("select count(*) from QUEUE where OBJECT_ID = 500")),
                  kTriggers);
        EXPECT_EQ(repo_->Int(QStringLiteral("select count(distinct QUEUE_ID) from QUEUE")), Rows());
        // Every row holds its own values, whichever group wrote it.
        EXPECT_EQ(repo_->Int(QStringLiteral(
                      "select count(*) from QUEUE where OBJECT_ID = 500 and STATUS = 'P' and "
                      "OBJECT_NAME = 'Nightly load' and USE_AGENT = 1 and SUBMITED is not null "
                      "and LOG_FILE like '%/Package_' || QUEUE_ID || '.log'")),
                  kTriggers);
        EXPECT_EQ(Rows(), kTriggers + (odd == Odd::Refused ? 1 : 0));
        EXPECT_EQ(Executions(1), kTriggers);
        EXPECT_EQ(Executions(2), odd == Odd::Missing ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Repositories, HTTPMonitorDMTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL),
                         KindName);

// The tables and listeners over several refreshes (SQLite only: the
// repository plays no part beyond the rows read).
class HTTPMonitorTablesTest : public HTTPMonitorDMTest {};

TEST_P(HTTPMonitorTablesTest, PortsAreSharedFollowedWhenNewAndClosedWhenNothingIsEnabled) {
    const std::vector<int> ports = FreePorts(3);
    const int p = ports[0];
    const int q = ports[1];
    repo_->AddConnection(60, ConnectionOnPort(p));
    repo_->AddConnection(61, ConnectionOnPort(q));
    AddMonitor(1, 60, QStringLiteral("x,y,one"));
    AddMonitor(2, 60, QStringLiteral("x,y,two"));
    AddMonitor(3, 61, QStringLiteral("x,y,three"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_EQ(dm->ListeningPorts(), (std::vector<int>{std::min(p, q), std::max(p, q)}));
    EXPECT_EQ(ListeningSockets(p).size(), 1);
    EXPECT_EQ(ListeningSockets(q).size(), 1);
    ASSERT_EQ(dm->Monitors().at(p).size(), 2u);

    // Monitor 2 disabled: its entry stays, disabled, and never queues; the
    // port stays open for monitor 1.
    repo_->SetMonitorEnabled(2, 0);
    ASSERT_EQ(Refresh(*dm), "");
    ASSERT_TRUE(Entry(*dm, 2).has_value());
    EXPECT_FALSE(Entry(*dm, 2)->second.Enabled);
    EXPECT_TRUE(Is400WithClose(Get(p, "/two")));
    EXPECT_TRUE(Is400WithClose(Get(p, "/one")));
    ASSERT_TRUE(Eventually([&] { return Rows() == 1; }));
    EXPECT_EQ(QueuedParameters(),
              QStringList{QStringLiteral("<Monitor ID>=1,<HTTP Monitor Url>=one")});

    // A changed port and URL of a living entry: the URL follows, the port and
    // the expected execution time do not.
    SetPort(60, ports[2]);
    repo_->Exec(QStringLiteral("update EVENT_MONITORS set EVENT_MONITOR_PARAMETERS = :P, "
                               "EXPECTED_EXECUTION_TIME = :T where EVENT_MONITOR_ID = 1"),
                {{"P", CompressBlobText(QStringLiteral("x,y,uno"))}, {"T", kExpected.addDays(1)}});
    ASSERT_EQ(Refresh(*dm), "");
    ASSERT_EQ(Entry(*dm, 1)->first, p);
    EXPECT_EQ(Entry(*dm, 1)->second.Url, QStringLiteral("uno"));
    EXPECT_EQ(Entry(*dm, 1)->second.ExpectedExecutionTime, kExpected);
    EXPECT_FALSE(Accepting(ports[2]));

    // The only monitor of the second port disabled: that port closes.
    repo_->SetMonitorEnabled(3, 0);
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_TRUE(ListeningSockets(q).isEmpty());
    EXPECT_FALSE(Accepting(q));
    EXPECT_EQ(dm->Monitors().count(q), 0u);
    EXPECT_EQ(dm->ListeningPorts(), std::vector<int>{p});

    // Enabled again: a new entry, on the port its connection names now.
    SetPort(61, ports[2]);
    repo_->SetMonitorEnabled(3, 1);
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_EQ(Entry(*dm, 3)->first, ports[2]);
    EXPECT_TRUE(Is400WithClose(Get(ports[2], "/three")));
    ASSERT_TRUE(Eventually([&] { return Rows() == 2; }));

    // Monitor 1 disabled too: port p has nothing enabled left and closes,
    // with the disabled entry of monitor 2.
    repo_->SetMonitorEnabled(1, 0);
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_FALSE(Accepting(p));
    EXPECT_FALSE(Entry(*dm, 2).has_value());
}

TEST_P(HTTPMonitorTablesTest, ARowOfAnotherComputerPlatformOrTypeGetsNoEntry) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    repo_->AddMonitor({.id = 1,
                       .type = kHTTPType,
                       .computer = "elsewhere",
                       .objectId = 500,
                       .connectionId = 60,
                       .parameters = "x,y,a"});
    repo_->AddMonitor(
        {.id = 2, .type = 375, .objectId = 500, .connectionId = 60, .parameters = "x,y,b"});
    AddMonitor(3, 60, QStringLiteral("x,y,c"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    ASSERT_EQ(dm->Monitors().at(port).size(), 1u);
    EXPECT_EQ(dm->Monitors().at(port)[0].EVENT_MONITOR_ID, 3);

    // A platform changed under a living entry: disabled at the refresh's
    // enabled check, then taken from its row again.
    repo_->Exec(
        QStringLiteral("update EVENT_MONITORS set APPLICATION_PLATFORM = 'Other' where "
                       "EVENT_MONITOR_ID = 3"));
    ASSERT_EQ(Refresh(*dm), "");
    ASSERT_TRUE(Entry(*dm, 3).has_value());
    EXPECT_EQ(Entry(*dm, 3)->second.APPLICATION_PLATFORM, QStringLiteral("Other"));
    EXPECT_TRUE(Entry(*dm, 3)->second.Enabled);
}

TEST_P(HTTPMonitorTablesTest, RefusedRowsAndABusyPortAreReportedAndTheOthersListen) {
    const std::vector<int> ports = FreePorts(3);
    const int good = ports[0];
    const int busy = ports[1];
    PortHolder holder(busy);
    ASSERT_TRUE(holder.Ready());
    repo_->AddConnection(60, ConnectionOnPort(good));
    repo_->AddConnection(61, CompressBlobText(QStringLiteral("OP=x")));
    repo_->AddConnection(62, ConnectionOnPort(busy));
    repo_->AddConnection(63, ConnectionOnPort(70000));
    AddMonitor(1, 99, QStringLiteral("x,y,nowhere"));  // no connection row: port 0
    AddMonitor(2, 61, QStringLiteral("x,y,damaged"));
    AddMonitor(3, 60, QStringLiteral("x,y,good"));
    AddMonitor(4, 62, QStringLiteral("x,y,busy"));
    AddMonitor(5, 63, QStringLiteral("x,y,far"));
    auto dm = Connect();

    const QString failure = Refresh(*dm);
    const QStringList expected = {
        QStringLiteral("1 Port 0 of connection 99 is outside 1..65535"),
        QStringLiteral("2 'x' is not a valid integer value"),
        QStringLiteral("5 Port 70000 of connection 63 is outside 1..65535"),
        QStringLiteral("Could not listen on port %1 of 127.0.0.1: Address already in use")
            .arg(busy),
    };
    EXPECT_EQ(failure, expected.join(QStringLiteral("; ")));
    for (const QString& text : expected) {
        EXPECT_TRUE(env_.DebugLog().contains(QLatin1Char('\t') + text + QStringLiteral("\r\n")))
            << text.toStdString() << "\n"
            << env_.DebugLog().toStdString();
    }
    EXPECT_EQ(dm->ListeningPorts(), std::vector<int>{good});
    EXPECT_FALSE(Entry(*dm, 1).has_value());
    EXPECT_FALSE(Entry(*dm, 2).has_value());
    EXPECT_FALSE(Entry(*dm, 5).has_value());
    EXPECT_TRUE(Entry(*dm, 4).has_value());  // kept: its port is tried again
    EXPECT_TRUE(Is400WithClose(Get(good, "/good")));
    ASSERT_TRUE(Eventually([&] { return Rows() == 1; }));

    // The connection row appears and the other program lets the port go:
    // both are taken up at the next refresh.
    SetPort(61, ports[2]);
    repo_->AddConnection(99, ConnectionOnPort(ports[2]));
    holder.Release();
    repo_->Exec(QStringLiteral("delete from EVENT_MONITORS where EVENT_MONITOR_ID = 5"));
    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_EQ(Entry(*dm, 1)->first, ports[2]);
    EXPECT_EQ(Entry(*dm, 2)->first, ports[2]);
    EXPECT_TRUE(Is400WithClose(Get(busy, "/busy")));
    EXPECT_TRUE(Is400WithClose(Get(ports[2], "/nowhere")));
    EXPECT_TRUE(Is400WithClose(Get(ports[2], "/damaged")));
    ASSERT_TRUE(Eventually([&] { return Rows() == 4; }));
}

TEST_P(HTTPMonitorTablesTest, TheStopFlagAndTheEndOfTheModuleCloseEveryPort) {
    const std::vector<int> ports = FreePorts(2);
    repo_->AddConnection(60, ConnectionOnPort(ports[0]));
    repo_->AddConnection(61, ConnectionOnPort(ports[1]));
    AddMonitor(1, 60, QStringLiteral("x,y,a"));
    AddMonitor(2, 61, QStringLiteral("x,y,b"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");
    ASSERT_EQ(dm->ListeningPorts().size(), 2u);

    dm->DestroyMonitors();
    EXPECT_TRUE(dm->ListeningPorts().empty());
    EXPECT_TRUE(dm->Monitors().empty());
    EXPECT_FALSE(Accepting(ports[0]));
    EXPECT_FALSE(Accepting(ports[1]));

    ASSERT_EQ(Refresh(*dm), "");
    EXPECT_TRUE(Accepting(ports[0]));
    EXPECT_TRUE(Accepting(ports[1]));

    dm->DataModuleDestroy();
    EXPECT_FALSE(Accepting(ports[0]));
    EXPECT_FALSE(Accepting(ports[1]));
    const auto status = repo_->Row(QStringLiteral("select * from NODE_STATUS"));
    EXPECT_FALSE(status.at("SHUT_DOWN").isNull());
    EXPECT_TRUE(status.at("STARTED").isNull());
}

// The refresh gives listeners new tables while requests are being queued
// under the data-module lock: giving a table waits for those requests, so
// it must happen without the lock. Every request for the enabled monitor is
// queued once.
TEST_P(HTTPMonitorTablesTest, RefreshesWhileRequestsAreQueuedLoseAndBlockNothing) {
    const int port = FreePort();
    repo_->AddConnection(60, ConnectionOnPort(port));
    AddMonitor(1, 60, QStringLiteral("x,y,steady"));
    AddMonitor(2, 60, QStringLiteral("x,y,toggled"));
    auto dm = Connect();
    ASSERT_EQ(Refresh(*dm), "");

    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 60; ++i) {
                answered += Is400WithClose(Get(port, "/steady")) ? 1 : 0;
            }
        });
    }
    int refreshes = 0;
    std::thread finisher([&] {
        for (std::thread& client : clients) {
            client.join();
        }
        done = true;
    });
    while (!done || refreshes < 4) {
        repo_->SetMonitorEnabled(2, refreshes % 2);
        EXPECT_EQ(Refresh(*dm), "");
        ++refreshes;
    }
    finisher.join();
    EXPECT_EQ(answered.load(), 240);
    ASSERT_TRUE(Eventually([&] { return Rows() >= 240; }));
    dm->DestroyMonitors();  // waits for the connection threads
    EXPECT_EQ(Rows(), 240);
    EXPECT_EQ(Executions(1), 240);
}

INSTANTIATE_TEST_SUITE_P(Repositories, HTTPMonitorTablesTest,
                         ::testing::Values(RepositoryKind::Sqlite), KindName);

}  // namespace
}  // namespace tly::monitors::test
