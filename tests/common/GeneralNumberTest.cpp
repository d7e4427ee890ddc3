#include "GeneralNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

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

// The general format as printf gives it: "%.14e" rounds the exact binary
// value once to 15 digits, then the digits are laid out. The formatter must
// agree with it on every double.
std::string PrintfGeneralNumber(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    if (value == 0) {
        return "0";
    }
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits;
    digits.push_back(buffer[0]);
    digits.append(buffer + 2, 14);
    const int exponent = std::atoi(buffer + 17);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string text = value < 0 ? "-" : "";
    if (exponent < 15 && std::fabs(value) >= 0.00001) {
        if (exponent >= 0) {
            const size_t whole = static_cast<size_t>(exponent) + 1;
            text += digits.substr(0, std::min(whole, digits.size()));
            text.append(whole > digits.size() ? whole - digits.size() : 0, '0');
            if (digits.size() > whole) {
                text += '.' + digits.substr(whole);
            }
        } else {
            text += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        }
        return text;
    }
    text += digits.substr(0, 1);
    if (digits.size() > 1) {
        text += '.' + digits.substr(1);
    }
    return text + 'E' + std::to_string(exponent);
}

std::string Formatted(double value) {
    char text[kGeneralNumberMaxChars];
    const int length = FormatGeneralNumberTo(value, text);
    return std::string(text, static_cast<size_t>(length));
}

// Values where a shortest-text shortcut or a careless rounding would go
// wrong, each with the text that printf's rounding gives.
TEST(GeneralNumber, TrickyValuesMatchPrintfRounding) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {-0.0, "0"},
        {5e-324, "4.94065645841247E-324"},  // smallest subnormal: shortest text is "5e-324"
        {-5e-324, "-4.94065645841247E-324"},
        {1.5e-323, "1.48219693752374E-323"},
        {2.2250738585072009e-308, "2.2250738585072E-308"},  // largest subnormal
        {2.2250738585072014e-308, "2.2250738585072E-308"},  // smallest normal
        {1.7976931348623157e308, "1.79769313486232E308"},
        {1e21, "1E21"},
        {9.999999999999999e20, "1E21"},
        {1e-7, "1E-7"},
        {1.5e-7, "1.5E-7"},
        {1e23, "1E23"},
        {0.00001, "0.00001"},
        {0.000009999999999999999, "1E-5"},  // digits round up, magnitude stays below 0.00001
        {9.99999999999999e-6, "9.99999999999999E-6"},
        {999999999999999.4, "999999999999999"},
        {999999999999999.5, "1E15"},                  // rounds into the next decade
        {1000000000000005.0, "1E15"},                 // exact tie: rounds to even
        {1000000000000015.0, "1.00000000000002E15"},  // exact tie: rounds to even
        {-1000000000000025.0, "-1.00000000000002E15"},
        {9007199254740993.0, "9.00719925474099E15"},  // above 2^53
        {18446744073709551616.0, "1.84467440737096E19"},
        {0.30000000000000004, "0.3"},  // shortest text has 17 digits
        {0.1234567890123456789, "0.123456789012346"},
        {1.000000000000005, "1.00000000000001"},  // 16 digits, not an exact tie
        {123456789012345.67, "123456789012346"},
        {2.675, "2.675"},
        {-4.35, "-4.35"},
        {0.1, "0.1"},
        {100000000000000.0, "100000000000000"},
        {12345678901234.5, "12345678901234.5"},
        {999999999999999.0, "999999999999999"},
        {99999999999999.95, "100000000000000"},  // 16 digits: rounds into the next decade
        {0.0000123, "0.0000123"},
        {0.00001234567, "0.00001234567"},
        {-1234.5678, "-1234.5678"},
        {0.1 * 3, "0.3"},
        {100.25, "100.25"},
        {1e14 + 0.5, "100000000000000"},  // exact tie: rounds to even
        {1e14 + 1.5, "100000000000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(PrintfGeneralNumber(c.value), c.expected);
        EXPECT_EQ(Formatted(c.value), c.expected);
        EXPECT_EQ(FormatGeneralNumber(c.value, QLatin1Char('.')), QLatin1String(c.expected));
    }
}

// Sweeps: every power of ten and its neighbours, exact ties, decimals of 1 to
// 17 digits at every scale, and random bit patterns (subnormals included).
TEST(GeneralNumber, AgreesWithPrintfRoundingAcrossTheRange) {
    std::vector<double> values;
    for (int exponent = -324; exponent <= 308; ++exponent) {
        const double power = std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr);
        for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL),
                         power * 5, power * 9.999999999999995, power * 1.5}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // An exact tie at the 16th digit: 15 digits, then a 5.
        const auto whole = static_cast<double>(100000000000000ULL + random() % 900000000000000ULL);
        values.push_back(whole * 10 + 5);
        values.push_back((whole * 10 + 5) / 1024);
    }
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 17);
        std::string text;
        for (int d = 0; d < digits; ++d) {
            text += static_cast<char>('0' + random() % 10);
        }
        text += 'e' + std::to_string(static_cast<int>(random() % 660) - 340);
        values.push_back(std::strtod(text.c_str(), nullptr));
    }
    // Amounts: whole numbers of 1 to 16 digits over a power of ten, and their
    // neighbours.
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t limit = 10;
        for (int d = static_cast<int>(random() % 16); d > 0; --d) {
            limit *= 10;
        }
        const double amount =
            static_cast<double>(random() % limit) / std::pow(10.0, static_cast<int>(random() % 12));
        values.push_back(amount);
        values.push_back(-std::nextafter(amount, HUGE_VAL));
        values.push_back(std::nextafter(amount, 0.0));
    }
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    int mismatches = 0;
    for (double v : values) {
        const std::string expected = PrintfGeneralNumber(v);
        const std::string actual = Formatted(v);
        if (actual != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "value " << std::hexfloat << v << ": expected " << expected << ", got "
                          << actual;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << values.size() << " values";
}

// The UTF-8 form gives the bytes of FormatGeneralNumber's text for every
// separator, also when one buffer is reused for longer and shorter texts.
TEST(GeneralNumber, Utf8FormMatchesTheText) {
    const double values[] = {0.0,    -0.0,    1.5,     -2.25,  1234567.125,  100.0,    0.00001234,
                             1e-300, -1.5e20, 1.0 / 3, 4.0e15, std::nan(""), -HUGE_VAL};
    const QChar separators[] = {QLatin1Char('.'), QLatin1Char(','), QChar(0x066B), QChar(0x2396)};
    QByteArray target;
    for (const QChar separator : separators) {
        const QByteArray separatorUtf8 = QString(separator).toUtf8();
        for (const double value : values) {
            SetGeneralNumberUtf8(target, value, separatorUtf8);
            EXPECT_EQ(target, FormatGeneralNumber(value, separator).toUtf8())
                << value << " with U+" << static_cast<int>(separator.unicode());
        }
    }
}

TEST(GeneralNumber, SeparatorReplacesOnlyThePoint) {
    EXPECT_EQ(FormatGeneralNumber(-1.25e-20, QChar(0x066B)), QString::fromUtf8("-1\u066B25E-20"));
    EXPECT_EQ(FormatGeneralNumber(1234.5, QLatin1Char(',')), QLatin1String("1234,5"));
}

}  // namespace
}  // namespace tly
