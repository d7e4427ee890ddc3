/*
 * Exercises the service routines without a real service manager: how command-line switches are
 * parsed, which service names are accepted, and how start, stop and queries behave. The fixture
 * installs a factory whose managers all share one script, so states are used up in order across
 * managers and their requests land in one list. A test scripts the states and results through Use,
 * calls a routine, then judges it by its return value and often by the recorded calls. Use has to
 * come before the routine, because it sets up both the script and the factory.
 */
#include "PlatformTestSupport.h"
#include "ServiceHost.h"
#include "TlyToolsSVC.h"
#include "tlytools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace tly {
namespace {

// A switch is one slash or one dash followed by the exact word, in any case. The last rows show
// what is ignored: bare words, a double dash, and longer words that merely begin with a switch,
// such as "/installer".
TEST(ServiceSwitches, Table) {
    const struct {
        QStringList args;
        bool install, uninstall, stop, silent;
    } cases[] = {
        {{"/INSTALL"}, true, false, false, false},
        {{"-install"}, true, false, false, false},
        {{"/Install", "/silent"}, true, false, false, true},
        {{"-UnInstall", "-SILENT"}, false, true, false, true},
        {{"-stop"}, false, false, true, false},
        {{"/sToP"}, false, false, true, false},
        {{"install", "stop"}, false, false, false, false},
        {{"--install"}, false, false, false, false},
        {{"/installer", "/stopped"}, false, false, false, false},
        {{}, false, false, false, false},
    };
    for (const auto& c : cases) {
        const ServiceSwitches s = ParseServiceSwitches(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(s.install, c.install) << what;
        EXPECT_EQ(s.uninstall, c.uninstall) << what;
        EXPECT_EQ(s.stop, c.stop) << what;
        EXPECT_EQ(s.silent, c.silent) << what;
    }
}

// Dots, dashes and underscores may stand inside a name, but "." and ".." alone are refused, as are
// the empty name, path separators, blanks, semicolons and letters outside ASCII.
TEST(ServiceNames, OnlyPlainNamesAreServed) {
    for (const char* ok : {"TSLYFTPWATCH32", "tslyagent32", "a.b-c_d"}) {
        EXPECT_TRUE(ServiceManager::IsValidServiceName(ok)) << ok;
    }
    for (const char* bad : {"", ".", "..", "../etc/passwd", "a/b", "a b", "a\\b", "x;y", "ü"}) {
        EXPECT_FALSE(ServiceManager::IsValidServiceName(QString::fromUtf8(bad))) << bad;
    }
}

// What a scripted manager plays back, shared by the managers that the
// routines create, and the requests they recorded.
struct Script {
    // Status answers with the front entry, and the last entry stays and repeats. The list must
    // hold at least one entry before a routine asks for a status, since front() on an empty deque
    // is undefined. An entry without a value plays a service that has no status.
    std::deque<std::optional<ServiceStatus>> states;
    // Left empty, it makes Exists answer false and Config answer nothing.
    std::optional<ServiceDescriptor> config;
    ControlResult start = ControlResult::Accepted;
    ControlResult stop = ControlResult::Accepted;
    std::vector<QString> calls;
};

// Plays back a Script. The comma expressions record the request first and then yield the scripted
// answer, so even a refused request shows up in the calls.
class ScriptedManager : public ServiceManager {
  public:
    explicit ScriptedManager(std::shared_ptr<Script> script) : s_(std::move(script)) {}
    QString BackendName() const override { return "scripted"; }
    bool Exists(const QString& n) override { return Call("Exists " + n), s_->config.has_value(); }
    std::optional<ServiceDescriptor> Config(const QString& n) override {
        return Call("Config " + n), s_->config;
    }
    bool Install(const ServiceDescriptor&, QString&) override { return Call("Install"), false; }
    bool Uninstall(const QString&, QString&) override { return Call("Uninstall"), false; }
    bool SetStartType(const QString& n, TTlyServiceStartType) override {
        return Call("SetStartType " + n), true;
    }
    // With the states StartPending and Running, the answers are StartPending, Running, Running and
    // so on, which lets a routine poll more often than the script has entries.
    std::optional<ServiceStatus> Status(const QString& n) override {
        Call("Status " + n);
        auto state = s_->states.front();
        if (s_->states.size() > 1) {
            s_->states.pop_front();
        }
        return state;
    }
    ControlResult Start(const QString& n) override { return Call("Start " + n), s_->start; }
    ControlResult Stop(const QString& n) override { return Call("Stop " + n), s_->stop; }
    ControlResult Pause(const QString& n) override {
        return Call("Pause " + n), ControlResult::Accepted;
    }
    ControlResult Continue(const QString& n) override {
        return Call("Continue " + n), ControlResult::Accepted;
    }

  private:
    void Call(const QString& what) { s_->calls.push_back(what); }
    std::shared_ptr<Script> s_;
};

// Shortens the tables of states. The defaults describe a service that reports neither progress nor
// a hint about how long to wait.
ServiceStatus S(ServiceState state, std::uint32_t checkPoint = 0, std::uint32_t hint = 0) {
    return {state, checkPoint, hint, 1};
}

class ServiceRoutines : public ::testing::Test {
  protected:
    // Fixes the computer name, so that the comparison with "thishost" does not depend on the
    // machine that runs the tests.
    void SetUp() override {
        StartupOptions options;
        options.computerName = QStringLiteral("thishost");
        options.programPath = QStringLiteral("/nonexistent/probe");
        StartupTlyTools(options);
    }
    // Clears the factory, which would otherwise go on handing out this test's script to later
    // tests.
    void TearDown() override { SetServiceManagerFactoryForTests({}); }
    // Begins a new script with no recorded calls. The returned reference lets a test set the
    // config or a result in the same statement.
    Script& Use(std::deque<std::optional<ServiceStatus>> states) {
        script_ = std::make_shared<Script>();
        script_->states = std::move(states);
        // The factory holds its own share of the script, because a lambda that captured the
        // fixture would see whatever script_ points to later.
        auto script = script_;
        SetServiceManagerFactoryForTests(
            [script] { return std::make_unique<ScriptedManager>(script); });
        return *script_;
    }
    long StatusCalls() const {
        return std::count_if(script_->calls.begin(), script_->calls.end(),
                             [](const QString& c) { return c.startsWith("Status"); });
    }
    std::shared_ptr<Script> script_;
};

TEST_F(ServiceRoutines, RemoteComputerGetsNothingAndNothingIsDone) {
    // The service is running and configured, so each refusal below can only come from the computer
    // name.
    Use({S(ServiceState::Running)}).config = ServiceDescriptor{};
    // A qualified name such as "thishost.example" counts as another computer, even though its
    // first part matches.
    for (const char* computer : {"otherhost", "\\\\otherhost", "thishost.example"}) {
        EXPECT_FALSE(ServiceStartAndWait(computer, "SVC"));
        EXPECT_FALSE(ServiceStopAndWait(computer, "SVC"));
        EXPECT_FALSE(ServiceIsRunning(computer, "SVC"));
        EXPECT_FALSE(ServiceExists(computer, "SVC"));
        EXPECT_EQ(GetServiceStartType(computer, "SVC"), TTlyServiceStartType::sstUnknown);
        EXPECT_EQ(GetServiceAccount(computer, "SVC"), "");
        EXPECT_FALSE(SetServiceStartType(computer, "SVC", TTlyServiceStartType::sstAuto));
    }
    // The refusal comes before any request, reads included, reaches a manager.
    EXPECT_TRUE(script_->calls.empty());
    // This computer, by its name in any case or with the UNC prefix, is served.
    EXPECT_TRUE(ServiceIsRunning("THISHOST", "SVC"));
    EXPECT_TRUE(ServiceExists("\\\\thisHost", "SVC"));
    EXPECT_TRUE(ServiceExists("", "SVC"));
}

TEST_F(ServiceRoutines, MissingServiceGivesNoStartTypeAndNoAccount) {
    Use({std::nullopt});
    // Only the three usual start types are ruled out here; the test leaves open which other value
    // is returned.
    const TTlyServiceStartType type = GetServiceStartType("", "NONE");
    EXPECT_NE(type, TTlyServiceStartType::sstAuto);
    EXPECT_NE(type, TTlyServiceStartType::sstDemand);
    EXPECT_NE(type, TTlyServiceStartType::sstDisabled);
    Use({std::nullopt});
    EXPECT_EQ(GetServiceAccount("", "NONE"), "");
}

TEST_F(ServiceRoutines, StartWaitFollowsCheckpointsUntilRunning) {
    // The checkpoint rises from 0 to 1 to 2, and each rise counts as progress that keeps the wait
    // going until the fourth status says Running.
    Use({S(ServiceState::StartPending, 0, 30), S(ServiceState::StartPending, 1, 30),
         S(ServiceState::StartPending, 2, 30), S(ServiceState::Running)});
    EXPECT_TRUE(ServiceStartAndWait("", "SVC"));
}

TEST_F(ServiceRoutines, PendingWithoutProgressAndNoHintEndsAfterOnePoll) {
    // The single state repeats, so the poll finds checkpoint 3 again. With a hint of 0 there is no
    // time left to grant.
    Use({S(ServiceState::StartPending, 3, 0)});
    EXPECT_FALSE(ServiceStartAndWait("", "SVC"));
    EXPECT_EQ(StatusCalls(), 2);  // the first look and one poll
}

TEST_F(ServiceRoutines, ServiceThatFailsAtOnceEndsTheWait) {
    // The start itself is accepted, but the service is found stopped, which is a final state and
    // not a reason to keep polling.
    Use({S(ServiceState::Stopped)});
    EXPECT_FALSE(ServiceStartAndWait("", "SVC"));
    EXPECT_EQ(StatusCalls(), 2);
}

TEST_F(ServiceRoutines, RefusedStartIsFalseWithoutWaiting) {
    Use({S(ServiceState::Running)}).start = ControlResult::AlreadyRunning;
    EXPECT_FALSE(ServiceStartAndWait("", "SVC"));
    // The one recorded call proves that no status was asked for, although the script would have
    // answered Running.
    EXPECT_EQ(script_->calls, std::vector<QString>{"Start SVC"});
}

TEST_F(ServiceRoutines, StopOfAStoppedServiceIsTrue) {
    // NotActive means the wanted state is already reached and counts as success, while NotFound
    // below does not.
    Use({S(ServiceState::Stopped)}).stop = ControlResult::NotActive;
    EXPECT_TRUE(ServiceStopAndWait("", "SVC"));
    Use({std::nullopt}).stop = ControlResult::NotFound;
    EXPECT_FALSE(ServiceStopAndWait("", "SVC"));
}

TEST_F(ServiceRoutines, StopWaitsThroughStopPending) {
    // The second status repeats checkpoint 1, yet the hint of 50 still allows another poll, which
    // finds the service stopped.
    Use({S(ServiceState::StopPending, 1, 50), S(ServiceState::StopPending, 1, 50),
         S(ServiceState::Stopped)});
    EXPECT_TRUE(ServiceStopAndWait("", "SVC"));
}

TEST_F(ServiceRoutines, StopPendingThatStallsPastItsHintFails) {
    // The only state repeats without end, so the wait can finish only by giving up once the hint
    // has run out.
    Use({S(ServiceState::StopPending, 1, 60)});
    EXPECT_FALSE(ServiceStopAndWait("", "SVC"));
}

}  // namespace
}  // namespace tly
