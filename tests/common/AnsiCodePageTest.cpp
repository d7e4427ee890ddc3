/*
 * Pins how text turns into bytes of the current ANSI code page and back, and how UTF-8 bytes are
 * read without losing a byte order mark. The code page is a setting that outlasts a call, so the
 * tests that convert to or from ANSI choose theirs first. The one that moves away from
 * windows-1252 returns to it at its end.
 */
#include "AnsiCodePage.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

TEST(AnsiCodePage, Windows1252ByDefault) {
    ASSERT_TRUE(SetAnsiCodePage("windows-1252"));
    EXPECT_EQ(FromAnsi(QByteArray("\x80\xE9", 2)), QString::fromUtf8("€é"));
    EXPECT_EQ(ToAnsi(QString::fromUtf8("€é")), QByteArray("\x80\xE9", 2));
}

TEST(AnsiCodePage, CharactersTheCodePageLacksBecomeQuestionMarks) {
    ASSERT_TRUE(SetAnsiCodePage("windows-1252"));
    // One lost character gives one question mark, however many UTF-16 units it takes: x😀y is four
    // units long and comes out as the three bytes x?y.
    const struct {
        QString text;
        QByteArray expected;
    } cases[] = {
        {QStringLiteral("Ж"), "?"},
        {QStringLiteral("aЖb€"), "a?b\x80"},
        {QStringLiteral("x😀y"), "x?y"},            // a pair of surrogates is one character
        {QString(QChar(0xD800)) + "z", "?z"},      // a lone surrogate
        {QStringLiteral("\uFF21"), "?"},           // no look-alike either
        {QString(QChar(0x1A)) + "é", "\x1A\xE9"},  // a control character of its own stays
        {QStringLiteral("plain"), "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToAnsi(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(AnsiCodePage, Utf8KeepsEveryByteOrderMark) {
    // The literal is split because a hex escape runs on through following hex digits: \xBFa would
    // be read as one escape.
    EXPECT_EQ(FromUtf8Exact("\xEF\xBB\xBF"
                            "a\xEF\xBB\xBF"),
              QStringLiteral("\uFEFFa\uFEFF"));
    EXPECT_EQ(FromUtf8Exact("caf\xC3\xA9"), QStringLiteral("café"));
    EXPECT_EQ(FromUtf8Exact(""), QString());
}

TEST(AnsiCodePage, CanBeChangedAndRefusesUnknownNames) {
    ASSERT_TRUE(SetAnsiCodePage("windows-1251"));
    EXPECT_EQ(FromAnsi(QByteArray("\xC6", 1)), QString::fromUtf8("Ж"));
    EXPECT_FALSE(SetAnsiCodePage("no-such-code-page"));
    // A refused name leaves the earlier choice in force, still windows-1251 here.
    EXPECT_EQ(AnsiCodePageName(), "windows-1251");
    ASSERT_TRUE(SetAnsiCodePage("windows-1252"));
}

}  // namespace
}  // namespace tly
