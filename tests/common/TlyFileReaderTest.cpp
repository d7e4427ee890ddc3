/*
 * Checks a reader that cuts a file into lines by configurable terminators, decodes them, and flags
 * header, last and footer lines. A test writes bytes to a temporary file, opens it, sets encoding,
 * terminators and line counts, calls StartReading, and then reads until EndOfData. StartReading
 * settles the encoding from the byte order mark and searches the end of the file for the footer,
 * so the settings must come before it. Many tests repeat the same bytes with tiny buffers, because
 * a terminator or code unit split between two refills must not change the result.
 */
#include "BufferedFileReader.h"
#include "TlyError.h"
#include "TlyFileReader.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

namespace tly {
namespace {

using E = TTlyFileEncoding;

// What a caller sees of one line: its text and the three flags.
struct LineSeen {
    QString text;
    bool header = false;
    bool last = false;
    bool footer = false;
    friend bool operator==(const LineSeen&, const LineSeen&) = default;
};

// Used by the test library to print a line that differs. It has to be in the same namespace as
// LineSeen to be found.
std::ostream& operator<<(std::ostream& out, const LineSeen& line) {
    return out << "{\"" << line.text.toStdString() << "\" h" << line.header << " l" << line.last
               << " f" << line.footer << "}";
}

// The defaults describe a plain file: encoding taken from the mark, CR LF as the line end, no
// header and no footer. A test sets just what it is about.
struct ReadOptions {
    QString terminators = QStringLiteral("{CR}+{LF}");
    E encoding = E::ftAuto;
    int headerLines = 0;
    int footerLines = 0;
    int bufferSize = 1024;
};

// Each test gets its own temporary folder, which is removed with the fixture.
class FileReaderTest : public ::testing::Test {
  protected:
    // Calls without a name write to the same file and replace its content, so a reader from an
    // earlier call should be finished by then.
    QString Write(const QByteArray& bytes, const QString& name = QStringLiteral("file.txt")) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    // Reads every line as a caller does: test the end of data, read, look
    // at the flags.
    std::vector<LineSeen> ReadAll(const QString& path, const ReadOptions& o) {
        TtlyFileReader reader(path, o.bufferSize);
        // StartReading uses these settings for the mark, the line ends and the footer search, so
        // they are set before it.
        reader.Encoding = o.encoding;
        reader.SetLineTerminator(o.terminators);
        reader.SetHeaderLines(o.headerLines);
        reader.SetFooterLines(o.footerLines);
        reader.StartReading();
        std::vector<LineSeen> lines;
        while (!reader.EndOfData()) {
            LineSeen line;
            line.text = reader.ReadLine();
            line.header = reader.IsHeaderLine();
            line.last = reader.IsLastLine();
            line.footer = reader.IsFooterLine();
            lines.push_back(line);
            // The number counts the lines read so far: 0 before the first read and 1 after it.
            EXPECT_EQ(reader.CurrentLine(), static_cast<int>(lines.size()));
        }
        return lines;
    }

    QStringList Texts(const QByteArray& bytes, const ReadOptions& o) {
        QStringList texts;
        for (const LineSeen& line : ReadAll(Write(bytes), o)) {
            texts << line.text;
        }
        return texts;
    }

    QTemporaryDir dir_;
};

// Writes no mark. Each UTF-16 unit is split on its own, so a surrogate pair becomes two units in
// order, with the bytes swapped inside each. For é, 0x00E9, big-endian gives 00 E9 and
// little-endian E9 00.
QByteArray Utf16(const QString& text, bool bigEndian) {
    QByteArray bytes;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

// Lines and terminators of the edge cases, each read with several buffer
// sizes so that terminators and pairs also fall across buffer refills.
TEST_F(FileReaderTest, TerminatorTable) {
    // A character that is not a chosen terminator stays in the line: with CR+LF alone,
    // a\nb\rc\r\nd gives two lines, the first with its LF and CR. A CR at the end of the data is
    // text under CR+LF but ends the line when CR is chosen too. A terminator at the end of the
    // file adds no empty line. NUL works as a terminator when it is the whole setting; beside {CR}
    // it is ignored. Byte arrays with NUL inside need their length, or they would end there.
    const struct {
        const char* name;
        QByteArray bytes;
        QString terminators;
        QStringList expected;
    } cases[] = {
        {"CR+LF only keeps lone LF and CR",
         QByteArray("a\nb\rc\r\nd"),
         "{CR}+{LF}",
         {"a\nb\rc", "d"}},
        {"CR+LF and LF", QByteArray("a\nb\r\nc\rd\r\n"), "{CR}+{LF},{LF}", {"a", "b", "c\rd"}},
        {"CR alone", QByteArray("a\rb\nc\r\rd"), "{CR}", {"a", "b\nc", "", "d"}},
        {"LF alone", QByteArray("a\nb\r\n\nc"), "{LF}", {"a", "b\r", "", "c"}},
        {"LF+CR and LF", QByteArray("a\n\rb\nc"), "{LF}+{CR},{LF}", {"a", "b", "c"}},
        {"LF+CR only", QByteArray("a\n\rb\nc\n"), "{LF}+{CR}", {"a", "b\nc\n"}},
        {"CR+LF, CR at end of data", QByteArray("a\r\nb\r"), "{CR}+{LF}", {"a", "b\r"}},
        {"CR+LF and CR, CR at end of data", QByteArray("a\r\nb\r"), "{CR}+{LF},{CR}", {"a", "b"}},
        {"CR CR LF", QByteArray("a\r\r\nb"), "{CR}+{LF}", {"a\r", "b"}},
        {"last line without terminator", QByteArray("a\r\nb"), "{CR}+{LF}", {"a", "b"}},
        {"file ending in CR LF", QByteArray("a\r\nb\r\n"), "{CR}+{LF}", {"a", "b"}},
        {"empty lines", QByteArray("\r\n\r\nx\r\n"), "{CR}+{LF}", {"", "", "x"}},
        {"unknown token means CR+LF", QByteArray("a\nb\r\nc"), "{crlf}", {"a\nb", "c"}},
        {"empty text means CR+LF", QByteArray("a\nb\r\nc"), "", {"a\nb", "c"}},
        {"end of data only", QByteArray("a\nb\r\nc"), "{EOF}", {"a\nb\r\nc"}},
        {"NUL alone",
         QByteArray("<h>x</h>\0bin\r\nary\0", 18),
         QString(QChar(0)),
         {"<h>x</h>", "bin\r\nary"}},
        {"NUL with CR",
         QByteArray("<h>\0x\ry", 7),
         QString(QChar(0)) + QStringLiteral(",{CR}"),
         {QString::fromLatin1("<h>\0x", 5), "y"}},
        {"VT, FF and NUL are ordinary",
         QByteArray("a\v\f\0b\r\nc", 8),
         "{CR}+{LF}",
         {QString::fromLatin1("a\v\f\0b", 5), "c"}},
    };
    for (const auto& c : cases) {
        // With a buffer of 1, CR and LF cannot be in memory together, so the reader must carry a
        // half-seen pair across the refill. 1024 holds each of these files whole.
        for (const int bufferSize : {1, 2, 3, 5, 1024}) {
            ReadOptions o;
            o.terminators = c.terminators;
            o.bufferSize = bufferSize;
            EXPECT_EQ(Texts(c.bytes, o), c.expected) << c.name << ", buffer " << bufferSize;
        }
    }
}

TEST_F(FileReaderTest, TerminatorTokens) {
    // The content does not matter: nothing is read, and the tests below look at how the setting is
    // parsed.
    TtlyFileReader reader(Write("x"), 16);
    using K = TLineTerminator;
    // The call also changes the reader. Further down it is used for that effect alone, with the
    // result ignored, before NewLineChars is looked at.
    const auto kinds = [&](const QString& text) {
        reader.SetLineTerminator(text);
        return reader.LineTerminator();
    };
    const auto set = [](std::initializer_list<K> list) {
        TLineTerminators s;
        for (K k : list) {
            s.Add(k);
        }
        return s;
    };
    // The end of the data is a member of every result, whatever the text asks for. Unknown text
    // falls back to CR+LF.
    EXPECT_EQ(kinds(QString()), set({K::eolCRLF, K::eolEOF}));
    EXPECT_EQ(kinds(QStringLiteral("{LF}")), set({K::eolLF, K::eolEOF}));
    EXPECT_EQ(kinds(QStringLiteral("{CR},{LF}+{CR}")), set({K::eolCR, K::eolLFCR, K::eolEOF}));
    EXPECT_EQ(kinds(QStringLiteral("{EOF}")), set({K::eolEOF}));
    EXPECT_EQ(kinds(QStringLiteral("{lf}")), set({K::eolCRLF, K::eolEOF}));   // case counts
    EXPECT_EQ(kinds(QStringLiteral(" {LF}")), set({K::eolCRLF, K::eolEOF}));  // spaces count
    EXPECT_EQ(kinds(QString(QChar(0))), set({K::eolZERO, K::eolEOF}));
    // Two members set two bits, 0 and 6, which makes 65. A change in the order of the enumeration
    // would show here.
    EXPECT_EQ(reader.LineTerminator().Bits(), 0b1000001);
    EXPECT_TRUE(reader.NewLineChars().test(0));
    EXPECT_EQ(reader.NewLineChars().count(), 1u);
    // Next to another token the NUL is no terminator, so CR is the one character left in the set.
    kinds(QString(QChar(0)) + QStringLiteral(",{CR}"));
    EXPECT_FALSE(reader.NewLineChars().test(0));
    EXPECT_TRUE(reader.NewLineChars().test('\r'));
    EXPECT_EQ(reader.NewLineChars().count(), 1u);
    kinds(QStringLiteral("{CR}+{LF},{LF}+{CR}"));
    EXPECT_TRUE(reader.NewLineChars().test('\r'));
    EXPECT_TRUE(reader.NewLineChars().test('\n'));
    // The end of the data is not a character, so there is none to look for.
    kinds(QStringLiteral("{EOF}"));
    EXPECT_TRUE(reader.NewLineChars().none());
}

TEST_F(FileReaderTest, ByteOrderMarks) {
    // A mark is skipped even when the caller names another encoding: as ANSI, C3 A9 then reads as
    // two characters. The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so the
    // longer one has to be tried first. UTF-32 text is still cut byte by byte: the line ends at
    // the byte 0A, and the three zero bytes after it form a second line. A single FF is too short
    // for a mark and is read as ÿ.
    const struct {
        const char* name;
        QByteArray bytes;
        E encoding;
        E inForce;
        QStringList expected;
    } cases[] = {
        {"UTF-8 mark, auto",
         QByteArray("\xEF\xBB\xBF"
                    "caf\xC3\xA9\r\nx"),
         E::ftAuto,
         E::ftUTF8,
         {QStringLiteral("café"), "x"}},
        {"UTF-8 mark read as ANSI",
         QByteArray("\xEF\xBB\xBF"
                    "caf\xC3\xA9\r\nx"),
         E::ftAsci,
         E::ftAsci,
         {QStringLiteral("cafÃ©"), "x"}},
        {"no mark: ANSI",
         QByteArray("caf\xE9\r\n"),
         E::ftAuto,
         E::ftAsci,
         {QStringLiteral("café")}},
        {"no mark, told UTF-8",
         QByteArray("caf\xC3\xA9"),
         E::ftUTF8,
         E::ftUTF8,
         {QStringLiteral("café")}},
        {"UTF-32LE mark, read byte by byte",
         QByteArray("\xFF\xFE\0\0a\0\0\0\n\0\0\0", 12),
         E::ftAuto,
         E::ftUTF32LSB,
         {QString::fromLatin1("a\0\0\0", 4), QString::fromLatin1("\0\0\0", 3)}},
        {"UTF-32BE mark",
         QByteArray("\0\0\xFE\xFF\0\0\0b", 8),
         E::ftAuto,
         E::ftUTF32MSB,
         {QString::fromLatin1("\0\0\0b", 4)}},
        {"UTF-16LE mark",
         QByteArray("\xFF\xFE") + Utf16(QStringLiteral("é\r\nz"), false),
         E::ftAuto,
         E::ftUTF16LSB,
         {QStringLiteral("é"), "z"}},
        {"UTF-16BE mark",
         QByteArray("\xFE\xFF") + Utf16(QStringLiteral("é\r\nz"), true),
         E::ftAuto,
         E::ftUTF16MSB,
         {QStringLiteral("é"), "z"}},
        {"only a mark", QByteArray("\xEF\xBB\xBF"), E::ftAuto, E::ftUTF8, {}},
        // Only the file's own mark is skipped: a text that begins with U+FEFF
        // keeps it, on the first line and on any other.
        {"UTF-8 mark, then U+FEFF of the text",
         QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                    "a\r\n\xEF\xBB\xBF"
                    "b"),
         E::ftAuto,
         E::ftUTF8,
         {QStringLiteral("\uFEFFa"), QStringLiteral("\uFEFFb")}},

        {"one byte", QByteArray("\xFF"), E::ftAuto, E::ftAsci, {QStringLiteral("ÿ")}},
    };
    for (const auto& c : cases) {
        const QString path = Write(c.bytes);
        // Three bytes are fewer than the four of a UTF-32 mark, so the mark must be recognised
        // across a refill.
        TtlyFileReader reader(path, 3);
        reader.Encoding = c.encoding;
        reader.SetLineTerminator(QStringLiteral("{CR}+{LF},{LF}"));
        reader.StartReading();
        // The encoding in force is known after StartReading, before the first line is read.
        EXPECT_EQ(reader.FileEncoding(), c.inForce) << c.name;
        QStringList lines;
        while (!reader.EndOfData()) {
            lines << reader.ReadLine();
        }
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST_F(FileReaderTest, Utf16BothByteOrders) {
    // Holds characters outside Latin-1, an empty line, a surrogate pair, a lone LF and a lone CR,
    // and ends without a terminator. With CR+LF as the setting, the lone ones stay inside their
    // lines.
    const QString text = QStringLiteral(
        "ünïcødé €\r\n\r\nsurrogates 😀 here\nlone LF\r\n"
        "lone CR\rinside\r\nlast");
    const QStringList expected = {QStringLiteral("ünïcødé €"), QString(),
                                  QStringLiteral("surrogates 😀 here\nlone LF"),
                                  QStringLiteral("lone CR\rinside"), QStringLiteral("last")};
    for (const bool bigEndian : {false, true}) {
        const QByteArray mark = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        // Odd sizes split a code unit between two refills, and a buffer of 1 splits each of them.
        for (const int bufferSize : {1, 2, 3, 4, 7, 4096}) {
            ReadOptions o;
            o.bufferSize = bufferSize;
            EXPECT_EQ(Texts(mark + Utf16(text, bigEndian), o), expected)
                << (bigEndian ? "BE" : "LE") << " buffer " << bufferSize;
        }
        // Told the encoding, without a mark.
        ReadOptions o;
        // Without a mark, automatic detection would take the bytes as ANSI, so the encoding has to
        // be named.
        o.encoding = bigEndian ? E::ftUTF16MSB : E::ftUTF16LSB;
        EXPECT_EQ(Texts(Utf16(text, bigEndian), o), expected);
        // Terminators by code unit, as in the single-byte reader.
        o.terminators = QStringLiteral("{LF}+{CR},{LF}");
        EXPECT_EQ(Texts(Utf16(QStringLiteral("a\n\rb\nc\rd"), bigEndian), o),
                  (QStringList{"a", "b", "c\rd"}));
        o.terminators = QStringLiteral("{CR}");
        EXPECT_EQ(Texts(Utf16(QStringLiteral("a\rb\r"), bigEndian), o), (QStringList{"a", "b"}));
        // CR at the end of the data is not half of an accepted pair; it stays in the text, as it
        // does in the single-byte table.
        o.terminators = QStringLiteral("{CR}+{LF}");
        EXPECT_EQ(Texts(Utf16(QStringLiteral("a\r\nb\r"), bigEndian), o),
                  (QStringList{"a", "b\r"}));
    }
}

TEST_F(FileReaderTest, Utf16OddTrailingByteIsAReadError) {
    // Eight units make 16 bytes, and the extra X leaves half a unit at the end. The line before it
    // is read normally. The read of the second line raises an error and does not return the text
    // "two".
    for (const int bufferSize : {1, 3, 1024}) {
        const QString path = Write(QByteArray("\xFF\xFE") +
                                   Utf16(QStringLiteral("one\r\ntwo"), false) + QByteArray("X"));
        TtlyFileReader reader(path, bufferSize);
        // Asking for a footer makes StartReading scan the end of the file, where the stray byte
        // is, before any line is read.
        reader.SetFooterLines(1);
        reader.StartReading();  // the footer search survives the bad end
        EXPECT_EQ(reader.ReadLine(), QStringLiteral("one"));
        ASSERT_FALSE(reader.EndOfData());
        try {
            reader.ReadLine();
            FAIL() << "no error";
        } catch (const TlyError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Read error"));
        }
        EXPECT_TRUE(reader.EndOfData());  // the loop of a caller ends
    }
}

TEST_F(FileReaderTest, Utf16ReadAtTheEndIsAReadError) {
    // The one line has no terminator and ends with the data. Reading past it is an error for
    // UTF-16, whereas the single-byte reader in the next test returns an empty line.
    TtlyFileReader reader(Write(QByteArray("\xFF\xFE") + Utf16(QStringLiteral("a"), false)), 64);
    reader.StartReading();
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("a"));
    EXPECT_TRUE(reader.EndOfData());
    EXPECT_THROW(reader.ReadLine(), TlyError);
}

TEST_F(FileReaderTest, SingleByteReadAtTheEndGivesAnEmptyLine) {
    TtlyFileReader reader(Write("a\r\n"), 64);
    reader.StartReading();
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("a"));
    EXPECT_TRUE(reader.EndOfData());
    EXPECT_EQ(reader.ReadLine(), QString());
    EXPECT_EQ(reader.ReadLn(), QByteArray());
    // The two empty reads at the end are counted like lines, so the number is 3 for a file with
    // one line.
    EXPECT_EQ(reader.CurrentLine(), 3);
}

TEST_F(FileReaderTest, RawAndUtf8Lines) {
    // No mark at the start, so ReadLine decodes as ANSI. The other two methods do not depend on
    // that: ReadLnUTF8 decodes as UTF-8, and ReadLn returns the bytes as they are. All three
    // continue from the same position and share the line count. The EF BB BF in the second line is
    // text and stays as U+FEFF.
    TtlyFileReader reader(Write("caf\xC3\xA9\r\n\xEF\xBB\xBFu\r\n\xE9t\xE9\r\nx"), 8);
    reader.StartReading();
    EXPECT_EQ(reader.ReadLnUTF8(), QStringLiteral("café"));
    EXPECT_EQ(reader.ReadLnUTF8(), QStringLiteral("\uFEFFu"));
    EXPECT_EQ(reader.ReadLn(), QByteArray("\xE9t\xE9"));
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("x"));
    EXPECT_EQ(reader.CurrentLine(), 4);
}

TEST_F(FileReaderTest, HeaderAndFooterFlags) {
    const QByteArray five("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
    ReadOptions o;
    o.headerLines = 1;
    o.footerLines = 2;
    // With a footer of two, lines four and five are footer lines. The last flag starts one line
    // earlier, at three, the last line of data, and stays set through the footer.
    const std::vector<LineSeen> expected = {
        {"one", true, false, false}, {"two", false, false, false}, {"three", false, true, false},
        {"four", false, true, true}, {"five", false, true, true},
    };
    EXPECT_EQ(ReadAll(Write(five), o), expected);

    // More footer lines than lines: every line is a footer line.
    o.headerLines = 0;
    o.footerLines = 9;
    for (const LineSeen& line : ReadAll(Write(five), o)) {
        EXPECT_TRUE(line.footer) << line;
        EXPECT_TRUE(line.last) << line;
    }

    // No footer: only the last line is the last one.
    o.footerLines = 0;
    const auto lines = ReadAll(Write(five), o);
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i].last, i == 4) << i;
        EXPECT_FALSE(lines[i].footer);
    }
}

TEST_F(FileReaderTest, FooterSearchWidensOverLongLines) {
    // 200 KiB in 3 lines of 100, 70 and 30 KiB (terminators included): the
    // last 64 KiB hold too few lines, so the search widens.
    const int sizes[] = {100 * 1024, 70 * 1024, 30 * 1024};
    QByteArray bytes;
    for (int i = 0; i < 3; ++i) {
        // Two bytes are taken off for CR and LF, so 102398 letters make exactly 100 KiB.
        bytes += QByteArray(sizes[i] - 2, char('a' + i)) + "\r\n";
    }
    ASSERT_EQ(bytes.size(), 200 * 1024);
    const QString path = Write(bytes);
    // The footer position is where the first footer line starts, and the last-line position is one
    // line before it. With one footer line these are 170 and 100 KiB, so lines two and three are
    // flagged as last and line three as footer. Without a footer its position is the end of the
    // file. Where no line comes before the footer, as in the last case, both are 0.
    const struct {
        int footerLines;
        qint64 lastLinePosition;
        qint64 footerPosition;
        bool last[3];
        bool footer[3];
    } cases[] = {
        {0, 170 * 1024, 200 * 1024, {false, false, true}, {false, false, false}},
        {1, 100 * 1024, 170 * 1024, {false, true, true}, {false, false, true}},
        {2, 0, 100 * 1024, {true, true, true}, {false, true, true}},
        {3, 0, 0, {true, true, true}, {true, true, true}},
    };
    for (const auto& c : cases) {
        // One buffer is smaller than the 64 KiB stretch searched first, the other larger than the
        // whole file; the positions must not depend on that.
        for (const int bufferSize : {1024, 1 << 20}) {
            TtlyFileReader reader(path, bufferSize);
            reader.SetFooterLines(c.footerLines);
            reader.StartReading();
            EXPECT_EQ(reader.LastLinePosition(), c.lastLinePosition) << c.footerLines;
            EXPECT_EQ(reader.FooterPosition(), c.footerPosition) << c.footerLines;
            // The footer search moves through the end of the file, so the position must be back at
            // the start and its lines must not be counted.
            EXPECT_EQ(reader.GetPosition(), 0);
            EXPECT_EQ(reader.CurrentLine(), 0);
            for (int i = 0; i < 3; ++i) {
                const QString line = reader.ReadLine();
                EXPECT_EQ(line.size(), sizes[i] - 2);
                EXPECT_EQ(reader.IsLastLine(), c.last[i]) << c.footerLines << " line " << i;
                EXPECT_EQ(reader.IsFooterLine(), c.footer[i]) << c.footerLines << " line " << i;
            }
            EXPECT_TRUE(reader.EndOfData());
        }
    }
}

TEST_F(FileReaderTest, FooterSearchOfALargeFileWithoutTerminators) {
    // 24 MiB in one line: the search must end with the whole file.
    const QString path = Write(QByteArray(24 << 20, 'x'));
    TtlyFileReader reader(path, 1 << 20);
    reader.SetFooterLines(1);
    reader.StartReading();
    EXPECT_EQ(reader.FooterPosition(), 0);
    EXPECT_EQ(reader.LastLinePosition(), 0);
    EXPECT_EQ(reader.ReadLine().size(), 24 << 20);
    EXPECT_TRUE(reader.IsFooterLine());
}

TEST_F(FileReaderTest, QvxHeaderUpToItsNulByte) {
    // The header has CR LF inside and is ended by a NUL, with binary data behind it that holds
    // further NULs and a CR LF.
    const QByteArray header("<QvxTableHeader>\r\n <TableName>t</TableName>\r\n</QvxTableHeader>");
    QByteArray bytes = header + QByteArray(1, '\0');
    bytes += QByteArray("\x00\x01\x02\r\n\x00\xFF", 7);
    TtlyFileReader reader(Write(bytes), 1024);
    // NUL as the whole setting makes it the one terminator, so the line ends inside the header
    // remain part of the first line.
    reader.SetLineTerminator(QString(QChar(0)));
    reader.StartReading();
    EXPECT_EQ(reader.ReadLn(), header);
    // The NUL itself has been read although it is not returned, hence the extra byte. The next
    // read starts at the binary data.
    EXPECT_EQ(reader.GetPosition(), header.size() + 1);
    // The base operations that a reader of the binary part uses.
    TByteCharSet nul;
    nul.set(0);
    // The result is the distance from the current position, not from the start of the file: the
    // first binary byte is a NUL, so it is 0, and FF is six bytes further on. The search leaves
    // the position unchanged.
    EXPECT_EQ(reader.LocateByteChar(nul), 0);
    TByteCharSet ff;
    ff.set(0xFF);
    EXPECT_EQ(reader.LocateByteChar(ff), 6);
    EXPECT_EQ(reader.GetPosition(), header.size() + 1);
    // These three reads take 3, 1 and 3 bytes, which use up the seven.
    EXPECT_EQ(reader.ReadStr(3), QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(reader.ReadByte(), '\r');
    EXPECT_EQ(reader.ReadToEnd(), QByteArray("\n\x00\xFF", 3));
    EXPECT_TRUE(reader.EndOfData());
}

TEST_F(FileReaderTest, BaseReaderOperations) {
    // The pattern runs from 1 to 200 and holds no zero byte, so the one placed at 4321 is the
    // single match for the searches.
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i) {
        bytes.append(static_cast<char>(i % 200 + 1));
    }
    bytes[4321] = '\0';
    const QString path = Write(bytes);
    // The first three sizes are smaller than the 300 bytes read at once below, so one read needs
    // several refills. The last one holds the whole file.
    for (const int bufferSize : {1, 7, 100, 8192}) {
        TBufferedFileReader reader(path, bufferSize);
        EXPECT_EQ(reader.GetSize(), 5000);
        TByteCharSet nul;
        nul.set(0);
        EXPECT_EQ(reader.LocateByteChar(nul), 4321);
        reader.SetPosition(4000);
        // Counted from 4000, the zero byte at 4321 is 321 away. The search runs forward, so from
        // 4322 it finds nothing and gives -1.
        EXPECT_EQ(reader.LocateByteChar(nul), 321);
        reader.SetPosition(4322);
        EXPECT_EQ(reader.LocateByteChar(nul), -1);
        reader.SetPosition(10);
        EXPECT_EQ(reader.ReadStr(5), bytes.mid(10, 5));
        EXPECT_EQ(reader.GetPosition(), 15);
        char out[300];
        EXPECT_EQ(reader.Read(out, 300), 300);
        EXPECT_EQ(QByteArray(out, 300), bytes.mid(15, 300));
        reader.SetPosition(4990);
        // Read returns what is left, 10 bytes out of 300, and then 0. It does not treat a short
        // result as an error, unlike ReadStr.
        EXPECT_EQ(reader.Read(out, 300), 10);
        EXPECT_TRUE(reader.EndOfData());
        EXPECT_EQ(reader.Read(out, 300), 0);
        // Five bytes are left and six are asked for. The failed call leaves the reader at the end,
        // so the ReadByte after it fails as well.
        reader.SetPosition(4995);
        try {
            reader.ReadStr(6);
            FAIL() << "no error";
        } catch (const TlyError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Read error"));
        }
        EXPECT_THROW(reader.ReadByte(), TlyError);
        // Setting a position makes the reader usable again after the errors.
        reader.SetPosition(3);
        EXPECT_EQ(reader.ReadToEnd(), bytes.mid(3));
    }
}

TEST_F(FileReaderTest, OpenErrors) {
    // Returns an empty text when the file opens, so a missing error shows up as a difference in
    // the comparison.
    const auto message = [](const QString& path) {
        try {
            TtlyFileReader reader(path, 1024);
        } catch (const TlyError& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(message(dir_.filePath(QStringLiteral("missing.txt"))),
              QStringLiteral("File open error"));
    // A folder and an empty name give the same message as a missing file.
    EXPECT_EQ(message(dir_.path()), QStringLiteral("File open error"));
    EXPECT_EQ(message(QString()), QStringLiteral("File open error"));
    // What is not a regular file has no end to read to: a FIFO (no writer:
    // the open itself would wait) and devices are refused at once.
    const QString fifo = dir_.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null")}) {
        EXPECT_EQ(message(path),
                  QStringLiteral("File open error: \"%1\" is not a regular file").arg(path));
    }
}

TEST_F(FileReaderTest, QuotedNameWithCommonDocumentsDir) {
    StartupOptions options;
    options.programPath = QStringLiteral("/nonexistent/tslycontrol");
    options.commonDocumentsDir = dir_.path();
    // The reader expands the name with the documents folder of the current start-up, so the
    // start-up has to come before the reader is built.
    StartupTlyTools(options);
    Write("hello\r\n", QStringLiteral("run.log"));
    TtlyFileReader reader(QStringLiteral("\"<CommonDocumentsDir>/run.log\""), 1024);
    reader.StartReading();
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("hello"));
    // The reader keeps the expanded name, without the quotes and the tag.
    EXPECT_EQ(reader.FileName(), dir_.filePath(QStringLiteral("run.log")));
}

TEST_F(FileReaderTest, EmptyFile) {
    ReadOptions o;
    // Asking for more footer lines than the file has must also work when there are no lines at
    // all; the reading loop then does not run.
    o.footerLines = 2;
    EXPECT_TRUE(ReadAll(Write(""), o).empty());
}

// Appends text to the file through another process and waits for it.
void AppendByAnotherProcess(const QString& path, const QByteArray& text) {
    // The shell gets the path as an argument and refers to it as "$0", so blanks or quotes in the
    // path need no escaping.
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("cat >> \"$0\""), path});
    ASSERT_TRUE(writer.waitForStarted());
    writer.write(text);
    // cat copies until its input ends. Without closing the channel it would keep waiting, and the
    // wait below would time out.
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0);
}

TEST_F(FileReaderTest, FileAppendedByAnotherProcessWhileRead) {
    const QString path = Write("first\r\nsecond\r\n");
    // The buffer is smaller than the file, so most of the data is fetched from disk after the
    // other process has appended to it.
    TtlyFileReader reader(path, 4);
    reader.SetLineTerminator(QStringLiteral("{CR}+{LF}"));
    reader.StartReading();
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("first"));
    AppendByAnotherProcess(path, "third\r\n");
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("second"));
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("third"));
    EXPECT_TRUE(reader.EndOfData());
    // More arrives after the reader reached the end: it is read on.
    AppendByAnotherProcess(path, QByteArray(3000, 'z') + "\r\nlast");
    // Reaching the end is not remembered for good: EndOfData gave true above and must look at the
    // file again to see the new bytes.
    ASSERT_FALSE(reader.EndOfData());
    EXPECT_EQ(reader.ReadLine(), QString(3000, QLatin1Char('z')));
    EXPECT_EQ(reader.ReadLine(), QStringLiteral("last"));
    EXPECT_TRUE(reader.EndOfData());
    // The count runs on across both pauses: first, second, third, the long line and last.
    EXPECT_EQ(reader.CurrentLine(), 5);
}

// Random bytes full of CR, LF and NUL under every terminator set: a tiny
// buffer, which refills inside every pair, gives the same lines and line
// positions as a large one.
TEST_F(FileReaderTest, BufferSizeDoesNotChangeTheLines) {
    // The seed is fixed, so a round number from a failure message leads back to the same bytes.
    std::mt19937 random(12345);
    // Three of the five bytes can be part of a terminator, which makes pairs, broken pairs and
    // empty lines frequent.
    const char alphabet[] = {'\r', '\n', '\0', 'a', 'b'};
    const QStringList terminatorSets = {
        "{CR}+{LF}",      "{LF}",
        "{CR}",           "{LF}+{CR}",
        "{CR}+{LF},{LF}", "{LF}+{CR},{LF}",
        "{CR}+{LF},{CR}", "{CR}+{LF},{LF}+{CR},{CR},{LF}",
        "{EOF}",          QString(QChar(0)),
    };
    for (int round = 0; round < 40; ++round) {
        QByteArray bytes;
        // The size runs from 0 to 299, so empty files and odd sizes can occur too.
        const int size = static_cast<int>(random() % 300);
        for (int i = 0; i < size; ++i) {
            bytes.append(alphabet[random() % 5]);
        }
        const QString path = Write(bytes);
        for (const QString& terminators : terminatorSets) {
            // The same bytes are read once singly and once in pairs. As UTF-16LE, the bytes 0D 00
            // form a CR, while 0D 0A form one ordinary character. An odd size then ends in a read
            // error.
            for (const E encoding : {E::ftAsci, E::ftUTF16LSB}) {
                std::vector<std::pair<QString, qint64>> reference;
                // The large buffer must come first, because its lines are what the others are
                // compared with. It exceeds the largest file, so a terminator cannot be split by
                // its size.
                for (const int bufferSize : {4096, 1, 2, 3}) {
                    TtlyFileReader reader(path, bufferSize);
                    reader.Encoding = encoding;
                    reader.SetLineTerminator(terminators);
                    reader.StartReading();
                    std::vector<std::pair<QString, qint64>> lines;
                    try {
                        while (!reader.EndOfData()) {
                            const QString line = reader.ReadLine();
                            // The position is recorded as well: the same texts with a different
                            // position would mean that a terminator was consumed differently.
                            lines.emplace_back(line, reader.GetPosition());
                        }
                    } catch (const TlyError&) {
                        // An error becomes an entry of its own, so each buffer size must fail
                        // after the same lines and at the same position.
                        lines.emplace_back(QStringLiteral("<error>"), reader.GetPosition());
                    }
                    if (bufferSize == 4096) {
                        reference = lines;
                    } else {
                        EXPECT_EQ(lines, reference) << terminators.toStdString() << " buffer "
                                                    << bufferSize << " round " << round;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tly
