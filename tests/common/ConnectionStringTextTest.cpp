#include "odbc/ConnectionStringText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

TEST(QuoteConnectionValue, Table) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"C:\\data\\db.mdb", "C:\\data\\db.mdb"},
        {"a;b", "{a;b}"},
        {"a}b", "{a}}b}"},
        {"{a}", "{{a}}}"},
        {"a=b", "{a=b}"},
        {" lead", "{ lead}"},
        {"trail ", "{trail }"},
        {"in side", "in side"},
        {"\"quoted", "{\"quoted}"},
        {"'quoted", "{'quoted}"},
        {"mid\"quote", "mid\"quote"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteConnectionValue(QString::fromUtf8(c.value)), QString::fromUtf8(c.expected))
            << c.value;
    }
    EXPECT_EQ(DoubleQuoteConnectionValue(QStringLiteral("a\"b;c")), "\"a\"\"b;c\"");
}

TEST(ParseConnectionString, Items) {
    const auto items = ParseConnectionString(QStringLiteral(
        " DSN = x ;UID=u;PWD={a;b}}c};;Extended Properties=\"DRIVER={x};A=\"\"q\"\"\";"
        "S='it''s';a==b=c;Empty=;NoValue"));
    const std::vector<std::pair<QString, QString>> expected = {
        {"DSN", "x"},     {"UID", "u"},
        {"PWD", "a;b}c"}, {"Extended Properties", "DRIVER={x};A=\"q\""},
        {"S", "it's"},    {"a=b", "c"},
        {"Empty", ""},    {"NoValue", ""},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].key, expected[i].first) << i;
        EXPECT_EQ(items[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(ConnectionStringValue(items, QStringLiteral("pwd")), "a;b}c");
    EXPECT_TRUE(HasConnectionStringKey(items, QStringLiteral("empty")));
    EXPECT_FALSE(HasConnectionStringKey(items, QStringLiteral("Server")));
}

TEST(ParseConnectionString, QuotedValuesRoundTrip) {
    for (const char* value : {"a;b", "}", "{", "x}}y", " blank ", "\"q\"", "'s'", "=", "p;w}d\""}) {
        const QString text = QStringLiteral("A=1;PWD=") +
                             QuoteConnectionValue(QString::fromUtf8(value)) +
                             QStringLiteral(";B=2");
        const auto items = ParseConnectionString(text);
        ASSERT_EQ(items.size(), 3u) << text.toStdString();
        EXPECT_EQ(items[1].value, QString::fromUtf8(value)) << text.toStdString();
        EXPECT_EQ(items[2].value, "2");
    }
}

TEST(StripConnectionSecrets, Table) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"DSN=x;PWD=secret;UID=u", "DSN=x;PWD=;UID=u"},
        {"dsn=x;pwd={s;ecret}", "dsn=x;pwd="},
        {"Pwd={a}}b;c};x=1", "Pwd=;x=1"},
        {"Password=\"se;cret\";User ID=u", "Password=;User ID=u"},
        {"PASSWORD='a;b'", "PASSWORD="},
        {"ProxyPassword=x;Data=1", "ProxyPassword=;Data=1"},
        {"PWD = spaced ;A=1", "PWD =;A=1"},
        {"first PWD=a; second pwd=b", "first PWD=; second pwd="},
        {"line PWD=abc\nnext line", "line PWD=\nnext line"},
        {"no secrets here", "no secrets here"},
        {"unterminated PWD={abc;def", "unterminated PWD="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripConnectionSecrets(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.text;
    }
}

TEST(StripConnectionSecrets, NoQuotedSecretSurvives) {
    for (const char* secret : {"s;ecret", "a}b;c", "{x}", " pad ", "\"dq;x\"", "'sq;x'", "k=v;w"}) {
        for (const char* key : {"PWD", "pwd", "Password", "PASSWORD"}) {
            const QString value = QString::fromUtf8(secret);
            const QString text = QStringLiteral("DSN=a;%1=%2;UID=u")
                                     .arg(QString::fromUtf8(key), QuoteConnectionValue(value));
            const QString stripped = StripConnectionSecrets(text);
            EXPECT_FALSE(stripped.contains(value.trimmed())) << stripped.toStdString();
            EXPECT_TRUE(stripped.endsWith(QStringLiteral(";UID=u"))) << stripped.toStdString();
        }
    }
}

}  // namespace
}  // namespace tly
