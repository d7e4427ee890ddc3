// Values written into the chart data and the statistics table, and the
// agent's request values.
#include "AgentControl.h"
#include "ChartData.h"
#include "SchedulePages.h"
#include "TlyError.h"
#include "TestNames.h"

#include <gtest/gtest.h>

namespace tly::console {
namespace {

// A null QString gives an empty pair of quotes, so the result is still a complete JavaScript
// string, and letters outside ASCII such as ü and ß pass through unescaped.
TEST(ChartQuotingTest, PlainTextsAreQuotedAsTheyAre) {
    EXPECT_EQ(TChartData::QuoteJs(QStringLiteral("Mon")), QStringLiteral("'Mon'"));
    EXPECT_EQ(TChartData::QuoteJs(QString()), QStringLiteral("''"));
    EXPECT_EQ(TChartData::QuoteJs(QStringLiteral("Grüße 3.5")), QStringLiteral("'Grüße 3.5'"));
}

// The checks look for properties of the result, not one exact spelling, so QuoteJs may choose how
// it escapes a character as long as nothing can end the string early.
TEST(ChartQuotingTest, NoValueLeavesItsQuotes) {
    // The second text is a\'b: escaping only its quote would give a\\'b, where the two backslashes
    // pair up and the quote ends the string.
    const QStringList hostile{
        QStringLiteral("it's"),
        QStringLiteral("a\\'b"),
        QStringLiteral("</script><script>alert(1)</script>"),
        QStringLiteral("line\nbreak\r\n"),
        QStringLiteral("sep\u2028arator\u2029"),
        QStringLiteral("\"double\" & <b>"),
        QStringLiteral("ctl\x01\x1f\x7f"),
        QStringLiteral("trailing\\"),
    };
    for (const QString& text : hostile) {
        const QString quoted = TChartData::QuoteJs(text);
        // No character that could end the string, the line or the script
        // element is written as itself.
        const QString inner = quoted.mid(1, quoted.size() - 2);
        // U+2028 and U+2029 count as line ends in JavaScript source, and older engines reject them
        // inside a string literal; without a bare < no closing script tag can form.
        for (const QChar c : {QChar('<'), QChar('>'), QChar('\n'), QChar('\r'), QChar(0x2028),
                              QChar(0x2029), QChar('"')}) {
            EXPECT_FALSE(inner.contains(c)) << qPrintable(quoted);
        }
        // Walks the text as a JavaScript parser would, stepping over each backslash together with
        // the character after it. In it\'s the quote is skipped as part of its escape; in a\\'b
        // the second backslash is skipped instead, so the quote is met bare and the test fails.
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == QLatin1Char('\\')) {
                ++i;  // an escape: the next character belongs to it
            } else {
                EXPECT_NE(inner[i], QLatin1Char('\'')) << qPrintable(quoted);
            }
        }
    }
}

TEST(ChartQuotingTest, BareValues) {
    // Sign, fraction and exponent in either case stay unquoted, and an empty text stays empty
    // instead of becoming a pair of quotes.
    for (const char* number : {"3", "-12", "0", "2.5", "-0.125", "1e5", "7E-3", ""}) {
        EXPECT_EQ(TChartData::BareJs(QString::fromLatin1(number)), QString::fromLatin1(number));
    }
    // Anything else would not stay a value: it is quoted.
    EXPECT_EQ(TChartData::BareJs(QStringLiteral("Mon")), QStringLiteral("'Mon'"));
    EXPECT_EQ(TChartData::BareJs(QStringLiteral("1);alert(1);(")),
              QStringLiteral("'1);alert(1);('"));
    // Left bare, the slashes would be read as divisions.
    EXPECT_EQ(TChartData::BareJs(QStringLiteral("05/15/24 10:00:00")),
              QStringLiteral("'05/15/24 10:00:00'"));
    // A decimal comma left bare would split the value in two, 2 and 5.
    EXPECT_EQ(TChartData::BareJs(QStringLiteral("2,5")), QStringLiteral("'2,5'"));
}

TEST(ChartRequestTest, IntegersOnly) {
    EXPECT_EQ(TChartData::RequestInteger(QStringLiteral("12")), 12);
    EXPECT_EQ(TChartData::RequestInteger(QStringLiteral("-1")), -1);
    // The whole text must be an integer: a valid start, as in 1.5 or 1;, is not enough, and an
    // empty text throws instead of counting as 0.
    for (const char* bad : {"", "1.5", "1;", "../1", "x"}) {
        EXPECT_THROW(TChartData::RequestInteger(QString::fromLatin1(bad)), TlyError) << bad;
    }
    EXPECT_EQ(TChartData::SqlFileOfId(7), QStringLiteral("7_sql.txt"));
}

// The text is both the expected result and the source of the test's name, so two cases with the
// same text would clash.
struct StatisticsCase {
    double value;
    const char* text;
};

class StatisticsValueTest : public ::testing::TestWithParam<StatisticsCase> {};

// Two decimals at most, with trailing zeros and a bare point dropped: 12.5 does not become 12.50,
// nor 7 become 7.00, and 86400 is written without an exponent.
TEST_P(StatisticsValueTest, HundredthsInTheShortestForm) {
    EXPECT_EQ(TSchedulePages::FormatStatisticsValue(GetParam().value),
              QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Values, StatisticsValueTest,
                         ::testing::Values(StatisticsCase{7.0, "7"}, StatisticsCase{12.5, "12.5"},
                                           StatisticsCase{2.5, "2.5"}, StatisticsCase{3.0, "3"},
                                           // 12.345 is stored a little below, so it goes down.
                                           StatisticsCase{12.345, "12.34"},
                                           StatisticsCase{12.3456, "12.35"},
                                           // Exact halves of a hundredth go to the even neighbour.
                                           StatisticsCase{0.125, "0.12"},
                                           StatisticsCase{0.375, "0.38"}, StatisticsCase{0.0, "0"},
                                           StatisticsCase{86400.0, "86400"},
                                           StatisticsCase{-1.5, "-1.5"}),
                         [](const ::testing::TestParamInfo<StatisticsCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so texts such as -1.5 cannot be used as they are.
                             return tly::testing::ParamName(info.param.text);
                         });

TEST(AgentRequestTest, StartTypes) {
    EXPECT_EQ(TAgentControl::StartTypeOfRequest(QStringLiteral("1")),
              TTlyServiceStartType::sstAuto);
    EXPECT_EQ(TAgentControl::StartTypeOfRequest(QStringLiteral("2")),
              TTlyServiceStartType::sstDemand);
    EXPECT_EQ(TAgentControl::StartTypeOfRequest(QStringLiteral("3")),
              TTlyServiceStartType::sstDisabled);
    // Anything else names no start type.
    for (const char* other : {"", "0", "4", "auto", " 1"}) {
        // The match is exact, without trimming, and a miss gives an empty optional, not a default
        // start type.
        EXPECT_FALSE(TAgentControl::StartTypeOfRequest(QString::fromLatin1(other)).has_value())
            << other;
    }
    EXPECT_EQ(TAgentControl::AgentApplicationName(), QStringLiteral("TSLYAGENT32"));
}

}  // namespace
}  // namespace tly::console
