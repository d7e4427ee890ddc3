// The free ports the tests hand their servers: outside the range the kernel
// gives outgoing connections, and never handed to two test processes at once.
#include "LoopbackSockets.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <set>

namespace tly::test {
namespace {

TEST(LoopbackPorts, LieOutsideTheOutgoingRangeAndAreKeptFromOtherProcesses) {
    const std::vector<int> ports = FreePorts(5);
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
    const auto [low, high] = ports::EphemeralRange();
    for (const int port : ports) {
        SCOPED_TRACE(port);
        EXPECT_TRUE(port < low || port > high);
        EXPECT_TRUE(ports::Bindable(port));
    }
    const int again = FreePort();
    EXPECT_EQ(std::count(ports.begin(), ports.end(), again), 0) << "handed out twice in one process";

    // Another process can neither reserve these ports nor be handed one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (const int port : ports) {
            failures += ports::Reserve(port) ? 1 : 0;
        }
        const std::vector<int> own = FreePorts(20);
        for (const int port : own) {
            failures += std::count(ports.begin(), ports.end(), port) + (port == again ? 1 : 0);
        }
        ::_exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process got a port this one holds";
}

}  // namespace
}  // namespace tly::test
