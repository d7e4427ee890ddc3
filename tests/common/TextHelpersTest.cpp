/*
 * Checks small text and file helpers: searching, reading a tag's value, quoting SQL names, file
 * sizes and the function catalogue. Text positions count from 1, with 0 for "not found", whereas
 * catalogue indexes count from 0 with -1. Most helpers need no preparation. Quoting depends on the
 * reserved words that the start-up loads, so its fixture writes a word file, starts the tools, and
 * starts them again without the file afterwards.
 */
#include "TlyError.h"
#include "tlytools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tly {
namespace {

TEST(PosStrFrom, Table) {
    // A start below 1 counts as 1. In xxABab an exact search for ab finds 5, and one that ignores
    // case finds 3, or 5 when it starts at 4, past the first match. Empty search text is not found
    // anywhere.
    const struct {
        const char* sub;
        const char* text;
        int start;
        bool exact;
        int expected;
    } cases[] = {
        {"ab", "xxABab", 1, true, 5},
        {"ab", "xxABab", 1, false, 3},
        {"ab", "xxAB", 1, true, 0},
        {"ab", "xxABab", 4, false, 5},
        {"ab", "abab", 0, true, 1},
        {"ab", "abab", -5, true, 1},
        {"ab", "abab", 5, true, 0},
        {"", "abab", 1, true, 0},
        {"ab", "", 1, true, 0},
        {"abc", "ab", 1, true, 0},
        {"b", "ab", 2, true, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosStrFrom(c.sub, c.text, c.start, c.exact), c.expected)
            << c.sub << " in " << c.text << " from " << c.start;
    }
    // Only ASCII letters are folded.
    EXPECT_EQ(PosStrFrom(QString::fromUtf8("é"), QString::fromUtf8("xÉ"), 1, false), 0);
    // The same letter in the same case is found, so the failure above comes from the case and not
    // from the letter being outside ASCII.
    EXPECT_EQ(PosStrFrom(QString::fromUtf8("é"), QString::fromUtf8("xé"), 1, false), 2);
}

// The set is indexed by character code, and 0xE9 is é. The euro sign lies beyond the set and is
// passed over, which gives position 2. A start of 4 skips the comma at 3 and finds the one at 5.
TEST(PosCharSet, FindsFirstMember) {
    TCharSet set;
    set.set(',');
    set.set(0xE9);
    EXPECT_EQ(PosCharSet(set, "ab,c,", 1), 3);
    EXPECT_EQ(PosCharSet(set, "ab,c,", 4), 5);
    EXPECT_EQ(PosCharSet(set, "abc", 1), 0);
    EXPECT_EQ(PosCharSet(set, QString::fromUtf8("€é"), 1), 2);
}

// Tag names match in any case, and the first matching element counts. Without an opening tag the
// value is empty; without a closing tag it is the rest of the text.
TEST(GetXMLTagValue, Table) {
    const struct {
        const char* text;
        const char* tag;
        const char* expected;
    } cases[] = {
        {"<a><Name>x</Name></a>", "name", "x"},
        {"<NAME>x</name>", "Name", "x"},
        {"x</name>", "name", ""},
        {"<name>rest of it", "name", "rest of it"},
        {"<n>1</n><n>2</n>", "n", "1"},
        {"", "n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetXMLTagValue(c.text, c.tag), QString(c.expected)) << c.text;
    }
}

// Gives each test a start-up with SELECT and order as reserved words. The program path need not
// exist, since its folder is what leads to the word file.
class Quoting : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QFile words(dir_.filePath("sql_reserved_words.txt"));
        ASSERT_TRUE(words.open(QIODevice::WriteOnly));
        words.write("SELECT\r\norder\r\n");
        // The words must be on disk before the start-up reads them.
        words.close();
        StartupOptions options;
        options.programPath = dir_.filePath("tslytest");
        StartupTlyTools(options);
    }
    // The reserved words belong to the whole process. Starting again from a folder without a word
    // file clears them for the tests that follow.
    void TearDown() override {
        StartupOptions options;
        options.programPath = QStringLiteral("/nonexistent/tslytest");
        StartupTlyTools(options);
    }
    QTemporaryDir dir_;
};

// ASCII letters of either case, digits and the underscore may stand bare; other characters bring
// quotes, and a quote inside is doubled. Reserved words are quoted in any case, so Order matches
// order in the file. A dot does not separate parts: dbo.t is quoted as one name. An empty name
// stays empty.
TEST_F(Quoting, QuoteIdentifierTable) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"orders", "orders"},
        {"Orders_2", "Orders_2"},
        {"my table", "\"my table\""},
        {"a$b", "\"a$b\""},
        {"dbo.t", "\"dbo.t\""},
        {"a-b", "\"a-b\""},
        {"select", "\"select\""},
        {"Order", "\"Order\""},
        {"a\"b", "\"a\"\"b\""},
        {"x;drop", "\"x;drop\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteIdentifier(c.name), QString(c.expected)) << c.name;
    }
    EXPECT_EQ(QuoteIdentifier(QString::fromUtf8("таблица")), QString::fromUtf8("\"таблица\""));
}

// Stricter about case than the table above: Orders is quoted here and stays bare there.
TEST_F(Quoting, QuoteIfNeededTable) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"orders", "orders"},
        {"orders_2", "orders_2"},
        {"Orders", "\"Orders\""},
        {"my table", "\"my table\""},
        {"a-b", "\"a-b\""},
        {"a\"b", "\"a\"\"b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteIfNeeded(c.name), QString(c.expected)) << c.name;
    }
    EXPECT_EQ(QuoteIfNeeded(QString::fromUtf8("Äb")), QString::fromUtf8("\"Äb\""));
}

TEST(BoolToText, Words) {
    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
}

TEST(FileSizeByName, SizesAndErrors) {
    QTemporaryDir dir;
    // A missing file counts as size 0 and raises nothing.
    EXPECT_EQ(FileSizeByName(dir.filePath("missing")), 0);
    QFile small(dir.filePath("small"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write("12345");
    small.close();
    EXPECT_EQ(FileSizeByName(small.fileName()), 5);

    // A sparse file of 3 GiB: sizes of 2 GiB and more must not wrap.
    QFile big(dir.filePath("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The size is 3221225472, above the 31-bit limit of 2147483647. The LL makes the
    // multiplication itself run in 64 bits. resize sets the length without writing the data.
    ASSERT_TRUE(big.resize(3LL * 1024 * 1024 * 1024));
    big.close();
    EXPECT_EQ(FileSizeByName(big.fileName()), 3LL * 1024 * 1024 * 1024);

    // A folder is no file; a FIFO and a device have no size of their own
    // (and the FIFO without a writer must not block).
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {dir.path(), fifo, QStringLiteral("/dev/zero")}) {
        EXPECT_EQ(FileSizeByName(path), 0) << path.toStdString();
    }
    // A file that exists but cannot be opened still raises.
    if (::geteuid() != 0) {
        // With write permission alone, opening for reading fails for an ordinary user. Root could
        // still open it, hence the condition.
        ASSERT_TRUE(small.setPermissions(QFileDevice::WriteOwner));
        EXPECT_THROW(FileSizeByName(small.fileName()), TlyError);
    }
}

TEST(FunctionCatalogue, LookUps) {
    // Upper and upper differ in case alone, so a look-up that ignores case has two candidates; the
    // first one, index 0, wins.
    const TTlyFunctions catalogue = {
        {"Upper", "Upper('a')", "", TTlyFunctionType::tlftString},
        {"Now", "Now()", "", TTlyFunctionType::tlftDatetime},
        {"Lower", "Lower('A')", "", TTlyFunctionType::tlftString},
        {"upper", "", "", TTlyFunctionType::tlftMisc},
    };
    EXPECT_EQ(FindFunctionIndex("UPPER", catalogue), 0);
    EXPECT_EQ(FindFunctionIndex("now", catalogue), 1);
    EXPECT_EQ(FindFunctionIndex("Missing", catalogue), -1);
    // The old entry shows that the list is replaced and not extended. tlftAll returns all four
    // names, the repeated one included, and a type without functions leaves the list empty.
    QStringList names{"stale"};
    GetFunctionNames(TTlyFunctionType::tlftString, names, catalogue);
    EXPECT_EQ(names, QStringList({"Upper", "Lower"}));
    GetFunctionNames(TTlyFunctionType::tlftAll, names, catalogue);
    EXPECT_EQ(names.size(), 4);
    GetFunctionNames(TTlyFunctionType::tlftMath, names, catalogue);
    EXPECT_TRUE(names.isEmpty());
}

}  // namespace
}  // namespace tly
