// The listener's table rules without sockets: URL matching, the parameter
// text and the enabled check.
#include "HTTPServerM.h"

#include <gtest/gtest.h>

namespace tly::monitors {
namespace {

TTlyUrl Entry(std::int32_t id, const QString& url, bool enabled = true) {
    TTlyUrl entry;
    entry.EVENT_MONITOR_ID = id;
    entry.Url = url;
    entry.Enabled = enabled;
    return entry;
}

TEST(HTTPServerMTest, FindUrlRemovesOneLeadingSlashAndIgnoresCase) {
    const TTlyUrls urls = {Entry(1, "trigger/run"), Entry(2, "other"),     Entry(3, "TRIGGER/RUN"),
                           Entry(4, "q?x=1"),       Entry(5, "caf\u00e9"), Entry(6, "")};
    struct Case {
        const char* target;
        int index;
    };
    const Case cases[] = {
        {"/Trigger/Run", 0},       // first of two equal URLs
        {"trigger/run", 0},        // no slash to remove
        {"/trigger/run?x=1", -1},  // the query is part of the target
        {"//trigger/run", -1},     // only one slash is removed
        {"/trigger/run/", -1},
        {"/trigger%2Frun", -1},  // not decoded
        {"/OTHER", 1},
        {"/Q?X=1", 3},
        {"/caf\u00e9", 4},
        {"/CAF\u00e9", 4},
        {"/CAF\u00c9", -1},  // only the letters A-Z are compared without case
        {"/", 5},            // an empty URL matches "/"
        {"", 5},
        {"/unknown", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(THTTPServerM::FindUrl(urls, QString::fromUtf8(c.target)), c.index);
    }
    EXPECT_EQ(THTTPServerM::FindUrl(TTlyUrls{}, "/"), -1);
}

// Only ASCII letters fold: characters whose Unicode case folding equals an
// ASCII letter, and targets holding blanks or control bytes, match nothing.
TEST(HTTPServerMTest, FindUrlFoldsOnlyAsciiLettersAndRefusesBlanksAndControls) {
    const TTlyUrls urls = {Entry(1, "quickstart/run"), Entry(2, "a b")};
    struct Case {
        const char* target;
        int index;
    };
    const Case cases[] = {
        {"/QuickStart/RUN", 0},
        {"/quick\u017Ftart/run", -1},  // long s
        {"/quic\u212Astart/run", -1},  // Kelvin sign
        {"/quickstart/run\t", -1},
        {"\t/quickstart/run", -1},
        {" /quickstart/run", -1},
        {"/quickstart/run ", -1},
        {"/quickstart/run\r", -1},
        {"/quickstart/run\n", -1},
        {"/quickstart/run\x7f", -1},
        {"/quickstart/\x01run", -1},
        {"/a b", -1},  // a blank is refused even where an entry holds one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(THTTPServerM::FindUrl(urls, QString::fromUtf8(c.target)), c.index);
    }
}

TEST(HTTPServerMTest, ParameterTextEscapesTheUrl) {
    struct Case {
        std::int32_t id;
        QString url;
        QString expected;
    };
    const Case cases[] = {
        {7, "trigger/run", "<Monitor ID>=7,<HTTP Monitor Url>=trigger/run"},
        {12345, "run,now", "<Monitor ID>=12345,<HTTP Monitor Url>=run\\cnow"},
        {1, "a\\b", "<Monitor ID>=1,<HTTP Monitor Url>=a\\\\b"},
        {-3, "", "<Monitor ID>=-3,<HTTP Monitor Url>="},
        {2, "tab\there", "<Monitor ID>=2,<HTTP Monitor Url>=tab\\there"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HTTPMonitorParameters(c.id, c.url), c.expected);
    }
}

TEST(HTTPServerMTest, SomethingToMonitorMeansOneEnabledEntry) {
    EXPECT_FALSE(THTTPServerM::HasSomethingToMonitor(TTlyUrls{}));
    EXPECT_FALSE(THTTPServerM::HasSomethingToMonitor({Entry(1, "a", false), Entry(2, "b", false)}));
    EXPECT_TRUE(THTTPServerM::HasSomethingToMonitor({Entry(1, "a", false), Entry(2, "b", true)}));
}

TEST(HTTPServerMTest, PortsOutsideTheRangeAreRefusedBeforeAnySocket) {
    for (const int port : {0, -1, 65536, 70000}) {
        THTTPServerM listener(port, {}, nullptr, nullptr);
        QString error;
        EXPECT_FALSE(listener.Start(error));
        EXPECT_EQ(error, QStringLiteral("Port %1 is outside 1..65535").arg(port));
        EXPECT_FALSE(listener.IsListening());
    }
}

TEST(HTTPServerMTest, TheTableIsReplacedWhole) {
    THTTPServerM listener(8080, {}, nullptr, nullptr);
    listener.SetUrls({Entry(1, "a"), Entry(2, "b")});
    EXPECT_EQ(listener.FindUrl("/b"), 1);
    EXPECT_TRUE(listener.HasSomethingToMonitor());
    listener.SetUrls({Entry(3, "c", false)});
    EXPECT_EQ(listener.FindUrl("/b"), -1);
    EXPECT_EQ(listener.Urls().size(), 1u);
    EXPECT_FALSE(listener.HasSomethingToMonitor());
}

}  // namespace
}  // namespace tly::monitors
