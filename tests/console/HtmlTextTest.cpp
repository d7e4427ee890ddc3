#include "HtmlText.h"
#include "TestNames.h"

#include <gtest/gtest.h>

namespace tly::console {
namespace {

struct EscapeCase {
    const char16_t* text;
    const char16_t* html;
};

class HtmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscapeTest, EveryReferenceInPlace) {
    const QString text = QString::fromUtf16(GetParam().text);
    const QString html = QString::fromUtf16(GetParam().html);
    EXPECT_EQ(HtmlEscape(text), html);
    // Appending keeps what came before.
    QString out = QStringLiteral("<td>");
    AppendHtmlEscaped(out, text);
    EXPECT_EQ(out, QStringLiteral("<td>") + html);
    // Written as UTF-8, from UTF-16 or UTF-8 text: the same page bytes.
    const QByteArray expected = (QStringLiteral("<td>") + html).toUtf8();
    QByteArray fromText = "<td>";
    AppendHtmlEscaped(fromText, text);
    EXPECT_EQ(fromText, expected);
    QByteArray fromUtf8 = "<td>";
    AppendHtmlEscaped(fromUtf8, QByteArrayView(text.toUtf8()));
    EXPECT_EQ(fromUtf8, expected);
    QByteArray plain = "<td>";
    AppendUtf8(plain, text);
    EXPECT_EQ(plain, (QStringLiteral("<td>") + text).toUtf8());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlEscapeTest,
    ::testing::Values(EscapeCase{u"", u""}, EscapeCase{u"plain text", u"plain text"},
                      EscapeCase{u"&", u"&amp;"}, EscapeCase{u"<b>", u"&lt;b&gt;"},
                      EscapeCase{u"a&&b", u"a&amp;&amp;b"},
                      EscapeCase{u"\"q\" 'x'", u"&quot;q&quot; &#39;x&#39;"},
                      EscapeCase{u"Z\u00fcrich & \u65e5\u672c\U0001F600>",
                                 u"Z\u00fcrich &amp; \u65e5\u672c\U0001F600&gt;"},
                      // A lone surrogate, as a broken text may hold one.
                      EscapeCase{u"a\xD800<b\xDC00", u"a\xD800&lt;b\xDC00"},
                      EscapeCase{u"\u00e9&\u00e9'", u"\u00e9&amp;\u00e9&#39;"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) {
        // The number keeps apart texts that differ only in signs.
        return std::to_string(info.index) + "_" +
               tly::testing::ParamName(QString::fromUtf16(info.param.text).toStdString());
    });

// Long texts are escaped in slices: a reference or a character outside the
// basic plane (two UTF-16 units) at every place around a slice's edge comes
// out whole, as in the text escaped at once.
TEST(HtmlEscape, LongTextsComeOutWhole) {
    for (const int at : {16 * 1024 - 2, 16 * 1024 - 1, 16 * 1024, 2 * 16 * 1024 - 1}) {
        for (const QString& piece : {QStringLiteral("\U0001F600"), QStringLiteral("&"),
                                     QStringLiteral("\u00e9"), QStringLiteral("\xD800")}) {
            QString text = QString(3 * 16 * 1024, QLatin1Char('x'));
            text.replace(at, piece.size(), piece);
            const QByteArray expected = ("<td>" + HtmlEscape(text) + "</td>").toUtf8();
            QByteArray fromText = "<td>";
            AppendHtmlEscaped(fromText, text);
            fromText += "</td>";
            EXPECT_EQ(fromText, expected) << "at " << at;
            QByteArray fromUtf8 = "<td>";
            AppendHtmlEscaped(fromUtf8, QByteArrayView(text.toUtf8()));
            fromUtf8 += "</td>";
            EXPECT_EQ(fromUtf8, expected) << "at " << at;
        }
    }
}

}  // namespace
}  // namespace tly::console
