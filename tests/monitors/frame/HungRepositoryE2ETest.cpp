// The monitor programs as services while their PostgreSQL repository is
// frozen (every server process stopped, connections left open): a stop
// still ends each program within the service manager's wait.
#include "MonitorProgram.h"
#include "ProgramTestSupport.h"
#include "ServiceHost.h"
#include "TlyToolsSVC.h"

#include <gtest/gtest.h>

#include <future>

namespace tly::monitors::test {
namespace {

class HungRepositoryTest : public ProgramsFixture, public ::testing::Test {
  protected:
    void SetUp() override {
        // The test freezes the server: a private one.
        tly::test::PostgresTestServer::RequirePrivate();
        Prepare(RepositoryKind::PostgreSQL);
    }
    void TearDown() override { Cleanup(); }
};

TEST_F(HungRepositoryTest, StopEndsEachProgramWithinTheWait) {
    const struct {
        const TMonitorProgram* program;
        const char* path;
    } cases[] = {
        {&kFTPMonitorProgram, TSLYFTPWATCH},   {&kIMAP4MonitorProgram, TSLYIMAPWATCH},
        {&kPOP3MonitorProgram, TSLYPOPWATCH},  {&kHTTPMonitorProgram, TSLYHTTPWATCH},
        {&kMSMQMonitorProgram, TSLYMSMQWATCH},
    };
    QStringList names;
    for (const auto& c : cases) {
        const QString name = c.program->ProgramName.toUpper() + QStringLiteral("32");
        ASSERT_EQ(RunProgram(InstallCopy(c.path), {"/install"}).code, 0) << name.toStdString();
        ASSERT_TRUE(ServiceStartAndWait(QString(), name)) << name.toStdString();
        names.append(name);
    }
    for (const QString& name : names) {
        ASSERT_TRUE(Eventually([&] { return !NodeStatus(name)["STARTED"].isNull(); }))
            << name.toStdString();
    }
    std::map<QString, qint64> pids;
    for (const QString& name : names) {
        pids[name] = Pid(name);
    }

    {
        const tly::test::FrozenServer frozen(tly::test::PostgresTestServer::Shared());
        // The workers check their connection every few milliseconds at this
        // timing scale: each is soon in a statement that gets no answer.
        QThread::msleep(500);
        std::vector<std::future<bool>> stops;
        for (const QString& name : names) {
            stops.push_back(std::async(std::launch::async,
                                       [name] { return ServiceStopAndWait(QString(), name); }));
        }
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(stops[static_cast<size_t>(i)].get()) << names[i].toStdString();
            EXPECT_FALSE(Alive(pids[names[i]])) << names[i].toStdString();
        }
    }

    // Each program said that it ended without waiting for its statement.
    const auto events = ReadEventLogFile(folder_.Folder() + "/events.log");
    for (const auto& c : cases) {
        const QString expected =
            c.program->DisplayName() +
            QStringLiteral(
                " - The stop did not end within %1 s; the program ends without "
                "waiting for the work in progress")
                .arg(ServiceApplication::kStopLimitMs / 1000);
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const EventRecord& r) {
                                    return r.text == expected && r.type == EventType::Error;
                                }),
                  1)
            << expected.toStdString();
    }
}

}  // namespace
}  // namespace tly::monitors::test
