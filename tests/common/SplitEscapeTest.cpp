/*
 * Pins down how delimited text is cut into arrays and how control characters and commas are turned
 * into escape sequences and back. Most tests are tables of input and expected result, with the
 * input printed when a row fails. The splitting tests go from plain to quoted to fixed-length
 * results. The escaping tests run each text in both directions, then try the argument rules, and
 * end with random text that must survive the round trip.
 */
#include "TlyError.h"
#include "tlytools.h"

#include <gtest/gtest.h>

#include <random>

namespace tly {
namespace {

// Literals are read as UTF-8. A({""}) is an array with one empty item and A({}) an array with
// none, a difference that the tables below depend on.
StringArray A(std::initializer_list<const char*> items) {
    StringArray result;
    for (const char* item : items) {
        result.push_back(QString::fromUtf8(item));
    }
    return result;
}

TEST(SplitString, Table) {
    // Empty text still gives one empty item, but an empty delimiter gives no items, even for
    // "abc". A delimiter at the end adds an empty item, blanks around items stay, and a quote is
    // an ordinary character, so "a,b" in quotes is cut in two.
    const struct {
        const char* text;
        const char* delimiter;
        StringArray expected;
    } cases[] = {
        {"", ",", A({""})},
        {"abc", "", A({})},
        {"", "", A({})},
        {"a,b", ",", A({"a", "b"})},
        {"a,b,", ",", A({"a", "b", ""})},
        {",", ",", A({"", ""})},
        {"a::b::", "::", A({"a", "b", ""})},
        {" a , b ", ",", A({" a ", " b "})},
        {"abc", ",", A({"abc"})},
        {"\"a,b\",c", ",", A({"\"a", "b\"", "c"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitString(c.text, c.delimiter), c.expected) << c.text << " / " << c.delimiter;
    }
}

TEST(SplitQuotedString, Table) {
    // A quote closes an item when the delimiter or the end of the text follows it; elsewhere it is
    // text. So "x"y" gives x"y, and in "a"",b",c the second quote after a closes the first item,
    // which leaves a" and then the unquoted b" and c. A quote that is not closed runs to the end.
    // The quote argument is trimmed, so " ' " works as '.
    const struct {
        const char* text;
        const char* delimiter;
        const char* quote;
        StringArray expected;
    } cases[] = {
        {"\"a,b\",c", ",", "\"", A({"a,b", "c"})},
        {"c,\"a,b\"", ",", "\"", A({"c", "a,b"})},
        {"\"x\"", ",", "\"", A({"x"})},
        {"\"x\"y\"", ",", "\"", A({"x\"y\""})},
        {"\"open", ",", "\"", A({"open"})},
        {"a,\"b\",", ",", "\"", A({"a", "b", ""})},
        {"a,b,", ",", "\"", A({"a", "b", ""})},
        {"", ",", "\"", A({""})},
        {"a,b", "", "\"", A({})},
        {"'a;b';c", ";", " ' ", A({"a;b", "c"})},
        {"\"a\"\",b\",c", ",", "\"", A({"a\"", "b\"", "c"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitQuotedString(c.text, c.delimiter, c.quote), c.expected) << c.text;
    }
}

// A quote argument of blanks selects the plain split, while blanks around a real quote character
// are trimmed off before it is used.
TEST(SplitStringEx, BlankQuoteSplitsPlain) {
    EXPECT_EQ(SplitStringEx("\"a,b\",c", ",", " \t"), A({"\"a", "b\"", "c"}));
    EXPECT_EQ(SplitStringEx("\"a,b\",c", ",", " \" "), A({"a,b", "c"}));
}

// The last argument is the exact length of the result: 3 pads two items with an empty one, 1 cuts
// them. In the last case the empty delimiter yields no items, so both are padding.
TEST(SplitStringN, CutsOrPads) {
    EXPECT_EQ(SplitStringN("a,b", ",", "", 3), A({"a", "b", ""}));
    EXPECT_EQ(SplitStringN("a,b", ",", "", 1), A({"a"}));
    EXPECT_EQ(SplitStringN("a,b", ",", "", 0), A({}));
    EXPECT_EQ(SplitStringN("x", "", "", 2), A({"", ""}));
}

TEST(EnsureOneItem, OnlyFillsEmptyArrays) {
    StringArray empty;
    EnsureOneItem(empty, "t");
    EXPECT_EQ(empty, A({"t"}));
    StringArray one = A({"a"});
    EnsureOneItem(one, "t");
    EXPECT_EQ(one, A({"a"}));
}

// CR becomes \n and LF becomes \l, so CR LF turns into \n\l. The comma becomes \c, which leaves no
// bare comma in the result. Quotes and question marks pass through as they are.
TEST(EscapeSpecialChars, Table) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "a\\cb"},
        {"a\\b", "a\\\\b"},
        {"l1\r\nl2", "l1\\n\\ll2"},
        {QString("x") + QChar(0) + "\a\b\x1B\t\f\v", "x\\0\\a\\b\\e\\t\\f\\v"},
        {"'\"?", "'\"?"},
        {QString::fromUtf8("Ж,€"), QString::fromUtf8("Ж\\c€")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeSpecialChars(c.in), c.out) << c.in.toStdString();
        EXPECT_EQ(UnescapeSpecialChars(c.out), c.in) << c.out.toStdString();
    }
}

// Inputs that escaping does not produce. A backslash that is the whole text stays, but one at the
// end of a longer text is dropped. Unknown codes lose their backslash, and case counts, so \N
// gives N. Reading goes left to right: in \\c the first two characters make a backslash and the c
// stays a letter.
TEST(UnescapeSpecialChars, Table) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"\\", "\\"},
        {"\\q", "q"},
        {"a\\", "a"},
        {"\\'\\\"\\?", "'\"?"},
        {"\\N", "N"},
        {"\\\\c", "\\c"},
        {"x\\cy\\cz", "x,y,z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnescapeSpecialChars(c.in), c.out) << c.in.toStdString();
    }
}

// Two characters with one replacement is an error. The try block alone would pass if nothing were
// thrown, so the first check is needed too.
TEST(EscapeChars, ArgumentRules) {
    EXPECT_THROW(EscapeChars("abc", "ab", "\\", {"x"}), TlyError);
    try {
        EscapeChars("abc", "ab", "\\", {"x"});
    } catch (const TlyError& e) {
        EXPECT_EQ(e.message(), "Invalid arguments");
    }
    // With no characters to escape, the text comes back before the lengths are compared, although
    // two replacements are given.
    EXPECT_EQ(EscapeChars("abc", "", "\\", {"x", "y"}), "abc");
    // A repeated character: the later index wins.
    EXPECT_EQ(EscapeChars("aXb", "XX", "%", {"1", "2"}), "a%2b");
    // Only codes up to 255 are replaced.
    EXPECT_EQ(EscapeChars(QString::fromUtf8("é€"), QString::fromUtf8("é€"), "%", {"e", "E"}),
              QString::fromUtf8("%e€"));
}

// The fifth argument drops unknown escapes, the sixth demands the exact case of the escape text.
TEST(UnescapeChars, Flags) {
    EXPECT_THROW(UnescapeChars("a", "\\", "ab", {"x"}, true, true), TlyError);
    // Without the drop flag, unknown escapes stay as written.
    EXPECT_EQ(UnescapeChars("a\\qb\\", "\\", "n", {"\n"}, false, true), "a\\qb\\");
    // The escape text is found ignoring ASCII case when not exact.
    EXPECT_EQ(UnescapeChars("1ESCn2escn", "esc", "n", {"\n"}, true, false), "1\n2\n");
    // With the exact flag, ESCn stays as text and the lower-case escn is replaced.
    EXPECT_EQ(UnescapeChars("1ESCn2escn", "esc", "n", {"\n"}, true, true), "1ESCn2\n");
    EXPECT_EQ(UnescapeChars("ab", "", "n", {"\n"}, true, true), "ab");
}

// Random UTF-16 text, surrogate pairs and every escaped character included,
// comes back unchanged from escaping and unescaping.
TEST(EscapeSpecialChars, RoundTripRandomText) {
    // The fixed seed makes each run produce the same texts, so a failing round can be repeated.
    std::mt19937 random(20261217);
    const char16_t specials[] = {u'\r', u'\n', 0, 7, 8, 27, 9, 12, 11, u'\\', u',',
                                 u'\'', u'"', u'?', u'c', u'n', u'l'};
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = random() % 40;
        for (int k = 0; k < length; ++k) {
            switch (random() % 4) {
                case 0:
                    text.append(QChar(specials[random() % std::size(specials)]));
                    break;
                case 1: {
                    // Gives U+10000 up to U+10FFFE, which takes two UTF-16 units.
                    const char32_t code = 0x10000 + random() % 0xFFFFF;
                    text.append(QString::fromUcs4(&code, 1));
                    break;
                }
                case 2:
                    text.append(QChar(char16_t(0x20 + random() % 0x5F)));
                    break;
                default:
                    // The highest value is 0x80 + 0xD6FF = 0xD77F, just below the surrogates, so
                    // no half pair gets into the text.
                    text.append(QChar(char16_t(0x80 + random() % 0xD700)));
                    break;
            }
        }
        const QString escaped = EscapeSpecialChars(text);
        EXPECT_FALSE(escaped.contains(QLatin1Char(','))) << round;
        ASSERT_EQ(UnescapeSpecialChars(escaped), text) << "round " << round;
    }
}

}  // namespace
}  // namespace tly
