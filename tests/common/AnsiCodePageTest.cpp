#include "AnsiCodePage.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

TEST(AnsiCodePage, Windows1252ByDefault) {
    ASSERT_TRUE(SetAnsiCodePage("windows-1252"));
    EXPECT_EQ(FromAnsi(QByteArray("\x80\xE9", 2)), QString::fromUtf8("€é"));
    EXPECT_EQ(ToAnsi(QString::fromUtf8("€é")), QByteArray("\x80\xE9", 2));
}

TEST(AnsiCodePage, CanBeChangedAndRefusesUnknownNames) {
    ASSERT_TRUE(SetAnsiCodePage("windows-1251"));
    EXPECT_EQ(FromAnsi(QByteArray("\xC6", 1)), QString::fromUtf8("Ж"));
    EXPECT_FALSE(SetAnsiCodePage("no-such-code-page"));
    EXPECT_EQ(AnsiCodePageName(), "windows-1251");
    ASSERT_TRUE(SetAnsiCodePage("windows-1252"));
}

}  // namespace
}  // namespace tly
