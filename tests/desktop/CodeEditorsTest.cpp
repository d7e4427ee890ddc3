// The tools data module's highlighters, SQL word lists and completion lists.
#include "CodeEditors.h"
#include "DMToolsUn.h"
#include "TlyTypes.h"
#include "tlyIL.h"
#include "tlytools.h"

#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace tly::desktop {
namespace {

// gtest builds a new fixture, and with it a new TdmTools, for each test. The tests count on that:
// one sets table names, while others expect none, or the default colours.
class CodeEditorsTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite, not before each one.
    static void SetUpTestSuite() { StartupTlyFunctions(); }
    TdmTools tools;
};

TEST_F(CodeEditorsTest, ScriptHighlighterKeywordsAreSeparateWords) {
    const QStringList words = tools.SynPasSyn1->KeywordList();
    EXPECT_TRUE(words.contains("begin"));
    EXPECT_TRUE(words.contains("xor"));
    EXPECT_TRUE(words.contains("writeonly"));
    // Would be there if two pieces of the keyword text were joined without a space between them.
    EXPECT_FALSE(words.contains("xoradd"));
    // split keeps empty parts, so a doubled, leading or trailing space in the lexer's text would
    // also change the count.
    EXPECT_EQ(QString(tools.SynPasSyn1->keywords(1)).split(' ').size(), words.size());
}

TEST_F(CodeEditorsTest, GeneralHighlighterHoldsScriptKeywordsThenCatalogue) {
    const QStringList script = tools.SynPasSyn1->KeywordList();
    const QStringList words = tools.sg->KeywordList();
    // 318 is the expected number of catalogue entries. Adding or removing one means changing it
    // here and in AssignPascalKeywordsListsKeywordsThenCatalogue, and the checks for the first and
    // last name if the ends move.
    ASSERT_EQ(words.size(), script.size() + 318);
    EXPECT_EQ(words.mid(0, script.size()), script);
    EXPECT_EQ(words.at(script.size()), "LowerCase");
    EXPECT_EQ(words.last(), "False");
    // The lexer matches in lower case.
    EXPECT_TRUE(QString(tools.sg->keywords(1)).contains(" lowercase "));
}

struct DialectCase {
    TDataSourceType type;
    bool hasSqlPlus;
    bool hasPackages;
};

// The same tools object goes through all dialects, so each SetSQLDialect must replace the words of
// the one before: "accept" has to vanish between Oracle and MySQL, the package names between MySQL
// and SQL Server. MySQL is expected to offer the package names as well.
TEST_F(CodeEditorsTest, SqlKeywordsFollowTheDialect) {
    const DialectCase cases[] = {
        {TDataSourceType::dsPostgreSQL, false, false}, {TDataSourceType::dsOracle, true, true},
        {TDataSourceType::dsMySql, false, true},       {TDataSourceType::dsSqlServer, false, false},
        {TDataSourceType::dsInterbase, false, false},  {TDataSourceType::dsText, false, false},
    };
    for (const DialectCase& c : cases) {
        TReaderConnection connection;
        connection.ConnectionType = c.type;
        tools.SetSQLDialect(connection);
        const QStringList words = tools.GetSQLKeywords().split(',');
        // Adds the number of the dialect to the failure messages that follow in this round.
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(words.first(), "absolute");
        EXPECT_TRUE(words.contains("select"));
        EXPECT_EQ(words.contains("accept"), c.hasSqlPlus);  // abbreviation mark removed
        EXPECT_EQ(words.contains("dbms_output.put_line"), c.hasPackages);
        EXPECT_FALSE(words.contains(""));  // no empty item without table names
        EXPECT_EQ(tools.snSQL->hashComments(), c.type == TDataSourceType::dsMySql);
    }
}

// Table names come after the SQL words in the order they were set, with image 204 where the words
// have 203.
TEST_F(CodeEditorsTest, TableNamesFollowTheWordsWithTheirImage) {
    tools.snSQLTableNames = QStringList{"orders", "clients"};
    EXPECT_TRUE(tools.GetSQLKeywords().endsWith(",orders,clients"));
    const QString withImages = tools.GetSQLKeywordsWithImages();
    EXPECT_TRUE(withImages.startsWith("\\image{203}absolute,\\image{203}"));
    EXPECT_TRUE(withImages.endsWith(",\\image{204}orders,\\image{204}clients"));
    // Both lists must have the same number of items, so that an entry shown and the text inserted
    // for it match by position.
    EXPECT_EQ(withImages.split(',').size(), tools.GetSQLKeywords().split(',').size());
}

TEST_F(CodeEditorsTest, AssignKeywordsFillsTheSqlLists) {
    QsciScintilla editor;
    // Declared after editor so that it is destroyed first, while the editor it points to still
    // exists.
    TCompletionProposal scp(&editor);
    // A name with a double quote shows the difference between the lists: the quote is dropped from
    // the shown item but kept in the inserted text.
    tools.snSQLTableNames = QStringList{"t\"x"};
    tools.AssignKeywords(scp);
    // All 26 lower-case letters are in here, in keyboard order, after the three signs.
    EXPECT_EQ(scp.TriggerChars, ".,=qwertyuiopasdfghjklzxcvbnm");
    EXPECT_EQ(scp.InsertList.join(','), tools.GetSQLKeywords());
    EXPECT_EQ(scp.ItemList.last(), "\\image{204}tx");  // double quotes removed from the shown items
    EXPECT_EQ(scp.InsertList.last(), "t\"x");
}

TEST_F(CodeEditorsTest, AssignPascalKeywordsListsKeywordsThenCatalogue) {
    QsciScintilla editor;
    TCompletionProposal scp(&editor);
    tools.AssignPascalKeywords(scp);
    const QStringList script = tools.SynPasSyn1->KeywordList();
    ASSERT_EQ(scp.InsertList.size(), script.size() + 318);
    ASSERT_EQ(scp.ItemList.size(), scp.InsertList.size());
    EXPECT_EQ(scp.ItemList.first(), "\\image{203}" + script.first());
    const auto& catalogue = TlyFunctions();
    // The list starts with the script keywords, so a catalogue entry sits at their count plus its
    // own index; the description below is looked up by taking that count off again. The search for
    // "tan" has to find "Tan".
    const int tan = static_cast<int>(script.size()) + FindFunctionIndex("tan", TlyFunctions());
    EXPECT_EQ(scp.InsertList.at(tan), "Tan");
    EXPECT_EQ(scp.ItemList.at(tan),
              "\\image{135}Tan => " + catalogue.at(tan - script.size()).Description);
    // A variable has no description: the name alone.
    const int user = static_cast<int>(script.indexOf("<username>"));
    // Shows that the name is not a script keyword, so the entry found next comes from the
    // catalogue part.
    EXPECT_EQ(user, -1);
    const int userIndex = static_cast<int>(scp.InsertList.indexOf("<username>"));
    EXPECT_EQ(scp.ItemList.at(userIndex), "\\image{135}<username>");
}

// Keywords, numbers and comments have a colour each. They are checked across the three
// highlighters before, during and after the switch, as one flag governs them all.
TEST_F(CodeEditorsTest, BlackAndWhiteTurnsTheThreeColoursBlack) {
    EXPECT_EQ(tools.snSQL->color(QsciLexerSQL::Keyword), QColor(0x0066cc));
    EXPECT_EQ(tools.sg->color(QsciLexerPascal::Number), QColor(Qt::red));
    EXPECT_EQ(tools.SynPasSyn1->color(QsciLexerPascal::Comment), QColor(0x008000));
    tools.SetBlackAndWhiteEditor(true);
    EXPECT_TRUE(tools.BlackAndWhiteEditor());
    EXPECT_EQ(tools.snSQL->color(QsciLexerSQL::Comment), QColor(Qt::black));
    EXPECT_EQ(tools.SynPasSyn1->color(QsciLexerPascal::Number), QColor(Qt::black));
    EXPECT_EQ(tools.snSQL->color(QsciLexerSQL::Keyword), QColor(Qt::black));
    EXPECT_EQ(tools.snSQL->color(QsciLexerSQL::Number), QColor(Qt::black));
    EXPECT_EQ(tools.sg->color(QsciLexerPascal::Keyword), QColor(Qt::black));
    EXPECT_EQ(tools.sg->color(QsciLexerPascal::CommentLine), QColor(Qt::black));
    tools.SetBlackAndWhiteEditor(false);
    // Switching back must bring the earlier colour back, not leave black.
    EXPECT_EQ(tools.sg->color(QsciLexerPascal::Keyword), QColor(0x0066cc));
}

}  // namespace
}  // namespace tly::desktop
