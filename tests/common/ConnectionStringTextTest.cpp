/*
 * Pins down how values enter and leave ODBC connection strings. One group of tests quotes a value,
 * either by the general brace rule or by the rule of a named driver, and compares the text;
 * another parses whole strings into ordered key and value items, and one test joins the two by
 * quoting a value and parsing it back. The last tests blank out passwords in connection strings
 * and in free text, again using the quoting routine to build their input.
 */
#include "odbc/ConnectionStringText.h"

#include "QtPrinters.h"
#include "TlyError.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

// Braces appear only where the plain text could be misread: at ";", "=" or "}", at a blank on
// either edge, or at a leading brace or quote. A blank or a quote in the middle changes nothing.
// Inside the braces each "}" is doubled, so "a}b" becomes "{a}}b}".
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
    // The double-quoted form wraps the value and doubles an inner quote; the ";" needs no other
    // treatment.
    EXPECT_EQ(DoubleQuoteConnectionValue(QStringLiteral("a\"b;c")), "\"a\"\"b;c\"");
}

// The SQLite drivers read a value from "=" up to the next ";" as it stands
// (checked against libsqlite3odbc): only ";" cannot be written; every other
// driver gets the braces.
TEST(QuoteConnectionValue, InTheSyntaxOfTheDriver) {
    // The driver name is matched without regard to case and picks the rule: "a=b" stays bare for
    // SQLite, while an empty driver name falls under the general rule and gives "{a=b}".
    const struct {
        const char* driver;
        const char* value;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"SQLite3", "/tmp/x/br{ace}.db", "/tmp/x/br{ace}.db"},
        {"SQLite3", "/tmp/x/eq=ual.db", "/tmp/x/eq=ual.db"},
        {"sqlite3", " /tmp/x/Ж€ü.db ", " /tmp/x/Ж€ü.db "},
        {"SQLite", "{a}", "{a}"},
        {"SQLite3", "/tmp/x/semi;colon.db", nullptr},
        {"SQLite3", "a;UID=x", nullptr},
        {"PostgreSQL Unicode", "a;b", "{a;b}"},
        {"", "a=b", "{a=b}"},
        {"FreeTDS", "plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.value);
        const QString driver = QString::fromUtf8(c.driver);
        const QString value = QString::fromUtf8(c.value);
        if (c.expected != nullptr) {
            EXPECT_EQ(QuoteConnectionValue(value, driver, QStringLiteral("Database")),
                      QString::fromUtf8(c.expected));
            continue;
        }
        try {
            // The result is ignored because the call has to throw; reaching the next line means
            // the value was let through.
            QuoteConnectionValue(value, driver, QStringLiteral("Database"));
            ADD_FAILURE() << "not refused";
        } catch (const TlyError& error) {
            // The message names the setting and the driver as the caller spelled them, but does
            // not repeat the value itself.
            EXPECT_EQ(error.message(),
                      QStringLiteral("The setting \"Database\" holds \";\", which the ODBC "
                                     "driver \"%1\" cannot take in a value")
                          .arg(driver));
        }
    }
    // This is a string of one NUL character, not an empty one. It stands outside the table because
    // a C string ends at its first NUL and could not carry it.
    EXPECT_THROW(QuoteConnectionValue(QString(QChar(0)), QStringLiteral("SQLite3"),
                                      QStringLiteral("Database")),
                 TlyError);
}

TEST(ConnectionStringText, DriverAndVerbatimValues) {
    EXPECT_EQ(DriverOfConnectionString(QStringLiteral("DRIVER={SQLite3};Database=/a")), "SQLite3");
    // The key is found in lower case and behind another item, and the doubled brace is undone, so
    // "{My }}Driver}" reads as "My }Driver".
    EXPECT_EQ(DriverOfConnectionString(QStringLiteral("DSN=x;driver={My }}Driver}")), "My }Driver");
    EXPECT_EQ(DriverOfConnectionString(QStringLiteral("DSN=x")), "");
    // Unlike the parser, this lookup leaves the braces on the value, in keeping with drivers that
    // take the text after "=" as it stands.
    EXPECT_EQ(
        VerbatimConnectionStringValue(QStringLiteral("DRIVER={SQLite3};database={/a=b};NoCreat=1"),
                                      QStringLiteral("Database")),
        "{/a=b}");
    EXPECT_EQ(VerbatimConnectionStringValue(QStringLiteral("DRIVER={SQLite3}"),
                                            QStringLiteral("Database")),
              "");
    EXPECT_TRUE(DriverTraits(QStringLiteral("SQLite3")).narrowUtf8);
    EXPECT_FALSE(DriverTraits(QStringLiteral("PostgreSQL Unicode")).narrowUtf8);
}

TEST(ParseConnectionString, Items) {
    // Blanks around keys and bare values are dropped, and the empty item in ";;" yields nothing. A
    // doubled closing character inside quotes or braces stands for one. In "a==b=c" the doubled
    // "=" belongs to the key, giving key "a=b" and value "c".
    const auto items = ParseConnectionString(QStringLiteral(
        " DSN = x ;UID=u;PWD={a;b}}c};;Extended Properties=\"DRIVER={x};A=\"\"q\"\"\";"
        "S='it''s';a==b=c;Empty=;NoValue"));
    const std::vector<std::pair<QString, QString>> expected = {
        {"DSN", "x"},     {"UID", "u"},
        {"PWD", "a;b}c"}, {"Extended Properties", "DRIVER={x};A=\"q\""},
        {"S", "it's"},    {"a=b", "c"},
        {"Empty", ""},    {"NoValue", ""},
    };
    // Stops the test on a length mismatch, since the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].key, expected[i].first) << i;
        EXPECT_EQ(items[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(ConnectionStringValue(items, QStringLiteral("pwd")), "a;b}c");
    // A key with an empty value still counts as present, which a look at its value alone could not
    // tell.
    EXPECT_TRUE(HasConnectionStringKey(items, QStringLiteral("empty")));
    EXPECT_FALSE(HasConnectionStringKey(items, QStringLiteral("Server")));
}

TEST(ParseConnectionString, QuotedValuesRoundTrip) {
    for (const char* value : {"a;b", "}", "{", "x}}y", " blank ", "\"q\"", "'s'", "=", "p;w}d\""}) {
        // The item after the password shows that the quoted value ended in the right place: a ";"
        // that leaked out would change the item count or shift "B=2".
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
    // The key, and a blank before "=", survive while the whole value goes. A doubled "}" does not
    // end a braced value, so "{a}}b;c}" is removed up to its last brace. A bare value ends at ";"
    // or a line break, and an unclosed brace takes the rest of the text with it.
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
            // Searching for the trimmed secret also catches a leftover "pad" that lost the blanks
            // of " pad ".
            EXPECT_FALSE(stripped.contains(value.trimmed())) << stripped.toStdString();
            // Guards the other direction: removal must not run past the value into the next item.
            EXPECT_TRUE(stripped.endsWith(QStringLiteral(";UID=u"))) << stripped.toStdString();
        }
    }
}

}  // namespace
}  // namespace tly
