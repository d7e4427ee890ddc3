#include "GeneralNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tly {
namespace {

TEST(GeneralNumber, FormatsLikeTheTable) {
    struct Case {
        double value;
        char separator;
        const char* expected;
    };
    const Case cases[] = {
        {0.0, '.', "0"},
        {1.5, '.', "1.5"},
        {1.5, ',', "1,5"},
        {-2.25, '.', "-2.25"},
        {100.0, '.', "100"},
        {0.1 + 0.2, '.', "0.3"},
        {1.0 / 3.0, '.', "0.333333333333333"},
        {200000.0 / 3.0, '.', "66666.6666666667"},
        {999999999999999.0, '.', "999999999999999"},
        {1e15, '.', "1E15"},
        {123456789012345678.0, ',', "1,23456789012346E17"},
        {0.00001, '.', "0.00001"},
        {0.0000015, '.', "1.5E-6"},
        {-0.0000015, ',', "-1,5E-6"},
        {1e-300, '.', "1E-300"},
        {std::numeric_limits<double>::quiet_NaN(), '.', "NAN"},
        {std::numeric_limits<double>::infinity(), '.', "INF"},
        {-std::numeric_limits<double>::infinity(), '.', "-INF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatGeneralNumber(c.value, QLatin1Char(c.separator)), QLatin1String(c.expected))
            << c.expected;
    }
}

}  // namespace
}  // namespace tly
