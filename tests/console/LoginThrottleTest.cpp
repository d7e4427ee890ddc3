#include "LoginThrottle.h"

#include "Clock.h"

#include <gtest/gtest.h>

namespace tly::console {
namespace {

class LoginThrottleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetClockForTests([this] { return now_; });
    }
    void TearDown() override { SetClockForTests({}); }
    void Advance(qint64 seconds) { now_ = now_.addSecs(seconds); }

    QDateTime now_ = QDateTime(QDate(2024, 3, 4), QTime(9, 0, 0));
    TLoginThrottle throttle_;
};

TEST_F(LoginThrottleTest, DelayDoublesAfterTheFreeFailuresUpToTheLimit) {
    const QString user = QStringLiteral("admin");
    const QString address = QStringLiteral("10.0.0.1");
    // Wait after the n-th failure in a row.
    const std::vector<qint64> waits{0, 0, 0, 1, 2, 4, 8, 16, 32, 60, 60};
    for (size_t i = 0; i < waits.size(); ++i) {
        ASSERT_TRUE(throttle_.Allowed(user, address)) << "attempt " << i + 1;
        throttle_.Failed(user, address);
        EXPECT_EQ(throttle_.SecondsToWait(user, address), waits[i]) << "failure " << i + 1;
        Advance(waits[i]);
    }
}

TEST_F(LoginThrottleTest, TheUserNameIsSlowedFromEveryAddressAndTheAddressForEveryName) {
    const QString user = QStringLiteral("admin");
    for (int i = 0; i < 4; ++i) {
        throttle_.Failed(user, QStringLiteral("10.0.0.%1").arg(i));
    }
    EXPECT_FALSE(throttle_.Allowed(user, QStringLiteral("10.0.0.200")));
    EXPECT_TRUE(throttle_.Allowed(QStringLiteral("other"), QStringLiteral("10.0.0.200")));

    for (int i = 0; i < 4; ++i) {
        throttle_.Failed(QString(), QStringLiteral("192.168.1.1"));  // names that cannot log in
    }
    EXPECT_FALSE(throttle_.Allowed(QStringLiteral("someone"), QStringLiteral("192.168.1.1")));
    EXPECT_TRUE(throttle_.Allowed(QString(), QStringLiteral("192.168.1.2")));
}

TEST_F(LoginThrottleTest, SuccessClearsTheNameAndTheAddress) {
    const QString user = QStringLiteral("admin");
    const QString address = QStringLiteral("::1");
    for (int i = 0; i < 5; ++i) {
        throttle_.Failed(user, address);
    }
    EXPECT_FALSE(throttle_.Allowed(user, address));
    Advance(2);
    throttle_.Succeeded(user, address);
    throttle_.Failed(user, address);
    EXPECT_TRUE(throttle_.Allowed(user, address));
}

TEST_F(LoginThrottleTest, OldFailuresAreForgotten) {
    const QString user = QStringLiteral("admin");
    const QString address = QStringLiteral("::1");
    for (int i = 0; i < 3; ++i) {
        throttle_.Failed(user, address);
    }
    Advance(15 * 60);
    throttle_.Failed(user, address);  // counts as the first again
    EXPECT_TRUE(throttle_.Allowed(user, address));
}

}  // namespace
}  // namespace tly::console
