// The file and process functions called as a script calls them, on real
// files in a temporary folder.
#include "ScriptTestSupport.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>

namespace tly {
namespace {

using test::Eval;
using V = ScriptValue;

// Gives each test a temporary folder of its own, since the test framework builds a new fixture
// object for each one. The helpers write and read files there and run expressions whose file names
// are given in braces, so the tables below need no real paths.
class ScriptFiles : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { StartupTlyTools(); }
    void SetUp() override {
        SetFormatSettings(test::PointSettings());
        // A fatal failure here keeps the test body from running, so no test goes on without a
        // folder.
        ASSERT_TRUE(folder_.isValid());
    }

    QString Path(const QString& name) const { return folder_.filePath(name); }

    // Returns nothing because the ASSERT macros need a void function. The file is closed when the
    // helper returns, so a script call made afterwards finds all the bytes.
    void Write(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Uses EXPECT since it has to return a value: a file that does not open is recorded as a
    // failure and reads as empty.
    QByteArray Read(const QString& name) const {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    // A call with file names of the folder: "{name}" stands for its path.
    V Call(QString expression) const {
        // "{a.txt}" becomes the folder path, a slash and "a.txt", while "{}" gives the folder
        // itself with a trailing slash. All braces are replaced, so an expression cannot contain a
        // literal one.
        expression.replace(QStringLiteral("{"), folder_.path() + QLatin1Char('/'));
        expression.remove(QLatin1Char('}'));
        return Eval(expression);
    }

    // Goes through Call, so braces work here too. Only a part of the message is compared, and an
    // expression that gives a value is a failure.
    void ExpectError(const QString& expression, const QString& part) const {
        try {
            const V result = Call(expression);
            ADD_FAILURE() << expression.toStdString() << " gave " << testing::PrintToString(result);
        } catch (const TlyError& e) {
            EXPECT_TRUE(e.message().contains(part)) << expression.toStdString() << ": " << e.what();
        }
    }

    // Removes the folder and its files when the fixture is destroyed.
    QTemporaryDir folder_;
};

TEST_F(ScriptFiles, FileLineReadsRawAnsiLines) {
    // A byte-order mark, CR LF, LF, a lone CR, an empty line, no final LF.
    Write(QStringLiteral("lines.txt"), QByteArray("\xEF\xBB\xBF"
                                                  "first\r\nsecond\nthi\rrd\r\n\nl\xE9st"));
    Write(QStringLiteral("empty.txt"), QByteArray());
    Write(QStringLiteral("ended.txt"), QByteArray("one\n"));
    // Lines count from 0 and end at LF. A CR is dropped wherever it stands, so "thi\rrd" reads
    // "third". The bytes are taken as ANSI, which turns the byte-order mark into three visible
    // characters and E9 into é. An index below zero or past the last line gives the same empty
    // text as an empty line.
    const struct {
        const char* expression;
        const char* expected;  // UTF-8
    } cases[] = {
        {"FileLine('{lines.txt}',0)", "ï»¿first"}, {"FileLine('{lines.txt}',1)", "second"},
        {"FileLine('{lines.txt}',2)", "third"},    {"FileLine('{lines.txt}',3)", ""},
        {"FileLine('{lines.txt}',4)", "lést"},     {"FileLine('{lines.txt}',5)", ""},
        {"FileLine('{lines.txt}',-1)", ""},        {"FileLine('{empty.txt}',0)", ""},
        {"FileLine('{ended.txt}',0)", "one"},      {"FileLine('{ended.txt}',1)", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(QString::fromUtf8(c.expression)), V::Text(QString::fromUtf8(c.expected)))
            << c.expression;
    }
    // A file that cannot be read raises, unlike a line number that does not exist.
    ExpectError(QStringLiteral("FileLine('{missing.txt}',0)"), QStringLiteral("I/O error"));
    ExpectError(QStringLiteral("FileLine('{}',0)"), QStringLiteral("I/O error"));  // a folder
}

TEST_F(ScriptFiles, FileSizeIsExactAndZeroForNoFile) {
    Write(QStringLiteral("five.bin"), QByteArray("12345"));
    Write(QStringLiteral("empty.bin"), QByteArray());
    {
        // Sparse: 3 GiB of size, hardly any disk.
        QFile sparse(Path(QStringLiteral("sparse.bin")));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // The widening comes before the shift, because 3 << 30 does not fit an int. The size,
        // 3221225472, is above the Int32 limit and would not survive a signed 32-bit result.
        ASSERT_TRUE(sparse.resize(qint64(3) << 30));
    }
    // A missing file and an empty one both give 0, so the size alone does not tell them apart.
    const struct {
        const char* expression;
        V expected;
    } cases[] = {
        {"FileSize('{five.bin}')", V::Int64(5)},
        {"FileSize('{empty.bin}')", V::Int64(0)},
        {"FileSize('{missing.bin}')", V::Int64(0)},
        {"FileSize('{sparse.bin}')", V::Int64(3221225472LL)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(QString::fromLatin1(c.expression)), c.expected) << c.expression;
    }
}

TEST_F(ScriptFiles, CopyFileAnswersAndKeepsTargetsAsAsked) {
    // The explicit length keeps the zero byte and the FF after it; without it the array would end
    // after the twelve letters and space of the text.
    const QByteArray source("source bytes\0\xFF", 14);
    const QByteArray old("old target");
    Write(QStringLiteral("source.bin"), source);
    Write(QStringLiteral("kept.bin"), old);
    Write(QStringLiteral("overwritten.bin"), old);
    // True as the third argument means that an existing target is kept and the answer is false;
    // False overwrites it. Failures are answered with false and do not raise. Copying a file onto
    // itself is refused too, and its content has to survive the attempt.
    const struct {
        const char* expression;
        bool answer;
        const char* target;         // the file checked afterwards, or nullptr
        const QByteArray* content;  // its expected bytes
    } cases[] = {
        {"CopyFile('{source.bin}','{new.bin}',True)", true, "new.bin", &source},
        {"CopyFile('{source.bin}','{kept.bin}',True)", false, "kept.bin", &old},
        {"CopyFile('{source.bin}','{overwritten.bin}',False)", true, "overwritten.bin", &source},
        {"CopyFile('{source.bin}','{source.bin}',False)", false, "source.bin", &source},
        {"CopyFile('{missing.bin}','{none.bin}',False)", false, nullptr, nullptr},
        {"CopyFile('{source.bin}','{no/such/folder.bin}',False)", false, nullptr, nullptr},
        {"CopyFile('{}','{folder.bin}',False)", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(QString::fromLatin1(c.expression)), V::Boolean(c.answer)) << c.expression;
        if (c.target) {
            EXPECT_EQ(Read(QString::fromLatin1(c.target)), *c.content) << c.expression;
        }
    }
    // A failed copy may not leave an empty target behind.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("none.bin"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("folder.bin"))));
}

TEST_F(ScriptFiles, StringToFileAndFileToStringKeepEveryByte) {
    QByteArray all;
    // Covers all byte values, so zero, CR, LF and the bytes above 7F are included. The counter is
    // an int because a char cannot reach 256.
    for (int b = 0; b < 256; ++b) {
        all.append(static_cast<char>(b));
    }
    Write(QStringLiteral("all.bin"), all);
    // The inner call hands its bytes straight to the outer one. The expected value is empty
    // because StringToFile writes no result, so the copy is checked on disk.
    EXPECT_EQ(Call(QStringLiteral("StringToFile('{copy.bin}',FileToString('{all.bin}'))")), V());
    EXPECT_EQ(Read(QStringLiteral("copy.bin")), all);
    EXPECT_EQ(Call(QStringLiteral("FileToString('{copy.bin}')")), V::Ansi(all));

    // Text goes out in the ANSI code page, without a byte-order mark, and
    // replaces what was there; an empty text leaves the file empty.
    Write(QStringLiteral("text.txt"), QByteArray("a much longer old content"));
    EXPECT_EQ(Call(QStringLiteral("StringToFile('{text.txt}','é€x')")), V());
    // é is the byte E9 and € the byte 80 in this code page, so three characters become three bytes
    // and nothing of the longer old content remains.
    EXPECT_EQ(Read(QStringLiteral("text.txt")), QByteArray("\xE9\x80x"));
    EXPECT_EQ(Call(QStringLiteral("StringToFile('{text.txt}','')")), V());
    EXPECT_EQ(Read(QStringLiteral("text.txt")), QByteArray());

    // An empty name reads as no bytes, while a missing file raises. Writing is stricter: an empty
    // name is refused there as well.
    EXPECT_EQ(Eval(QStringLiteral("FileToString('')")), V::Ansi(QByteArray()));
    ExpectError(QStringLiteral("FileToString('{missing.bin}')"),
                QStringLiteral("Cannot open file"));
    ExpectError(QStringLiteral("FileToString('{}')"), QStringLiteral("Cannot open file"));
    ExpectError(QStringLiteral("StringToFile('{no/such/folder.bin}','x')"),
                QStringLiteral("Cannot create file"));
    ExpectError(QStringLiteral("StringToFile('','x')"), QStringLiteral("Cannot create file"));
}

// Counts the opens of one file while it is watched.
class OpenWatch {
  public:
    // The non-blocking mode lets Opens stop once the queue is empty; with a blocking descriptor
    // its last read would wait for the next event. The watch counts from here on, so earlier opens
    // of the file do not show.
    explicit OpenWatch(const QString& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN), 0);
    }
    ~OpenWatch() { ::close(fd_); }
    // Reading takes the events off the queue, so a call returns the opens since the previous call
    // and not a running total.
    int Opens() {
        int opens = 0;
        // The events are read in place through a cast, so the buffer needs the alignment of the
        // event structure.
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                // Events vary in size: a fixed header followed by len bytes of name. Stepping by
                // the header alone would misread the next event whenever a name is present.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

  private:
    int fd_;
};

TEST_F(ScriptFiles, GetExcelCellValueShowsTheDisplayedText) {
    const QString book = Path(QStringLiteral("cells.xlsx"));
    QProcess python;
    // Error output joins the normal output, so the failure message below can show what the script
    // printed.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(SCRIPT_TEST_PYTHON),
                 {QStringLiteral(SCRIPT_TEST_SCRIPTS "/make_cell_workbook.py"), book});
    // Allows two minutes and stops the test on a timeout, before the exit code of an unfinished
    // process is looked at.
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAll().toStdString();
    Write(QStringLiteral("garbage.xlsx"), QByteArray("this is no workbook"));

    // The answer is the text as the cell displays it, so a percentage comes back as "25.6%". Sheet
    // names and cell references ignore case. An empty cell, a missing sheet, a malformed reference
    // such as A0 or 1A, and a file that is missing, blank in name, a folder or no workbook all
    // give empty text and do not raise.
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"GetExcelCellValue('{cells.xlsx}','Data','A1')", "3.14"},
        {"GetExcelCellValue('{cells.xlsx}','Data','A2')", "2021-07-01"},
        {"GetExcelCellValue('{cells.xlsx}','Data','A3')", "25.6%"},
        {"GetExcelCellValue('{cells.xlsx}','Data','A4')", "some text"},
        {"GetExcelCellValue('{cells.xlsx}','data','b7')", "42"},
        {"GetExcelCellValue('{cells.xlsx}','Other','A1')", "other sheet"},
        {"GetExcelCellValue('{cells.xlsx}','Data','C9')", ""},
        {"GetExcelCellValue('{cells.xlsx}','Missing','A1')", ""},
        {"GetExcelCellValue('{cells.xlsx}','Data','A0')", ""},
        {"GetExcelCellValue('{cells.xlsx}','Data','1A')", ""},
        {"GetExcelCellValue('{garbage.xlsx}','Data','A1')", ""},
        {"GetExcelCellValue('{missing.xlsx}','Data','A1')", ""},
        {"GetExcelCellValue('  ','Data','A1')", ""},
        {"GetExcelCellValue('{}','Data','A1')", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(QString::fromLatin1(c.expression)), V::Text(QString::fromLatin1(c.expected)))
            << c.expression;
    }

    // A sheet of blanks answers without opening the file; a real sheet opens it.
    OpenWatch watch(book);
    EXPECT_EQ(Call(QStringLiteral("GetExcelCellValue('{cells.xlsx}','  \t','A1')")), V::Text(""));
    // The reads of the table above came before the watch, so any open counted here would belong to
    // the blank sheet name.
    EXPECT_EQ(watch.Opens(), 0);
    EXPECT_EQ(Call(QStringLiteral("GetExcelCellValue('{cells.xlsx}','Data','A4')")),
              V::Text("some text"));
    // Shows that the watch does notice an open, without which the zero above would prove nothing.
    // The number of opens per call is left free.
    EXPECT_GT(watch.Opens(), 0);
}

TEST_F(ScriptFiles, CommandLineParameters) {
    char target[PATH_MAX] = {};
    // readlink writes no terminating zero, so one byte of the cleared buffer is held back and the
    // returned length marks the end of the path.
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    ASSERT_GT(length, 0);
    // Parameter 0 is the resolved path of the running program, not the name it was started with.
    EXPECT_EQ(Eval(QStringLiteral("CommandLineParameter(0)")),
              V::Text(QFile::decodeName(QByteArray(target, length))));
    // The arguments main received, before the test framework took its own.
    const std::vector<std::string> arguments = ::testing::internal::GetArgvs();
    ASSERT_GE(arguments.size(), 1u);
    // Starts at 1 because index 0 was checked against the executable path above. Without extra
    // arguments the loop does not run.
    for (size_t i = 1; i < arguments.size(); ++i) {
        EXPECT_EQ(Eval(QStringLiteral("CommandLineParameter(%1)").arg(i)),
                  V::Text(QString::fromStdString(arguments[i])));
    }
    // The argument count is one past the last valid index. Both it and a negative index give empty
    // text.
    EXPECT_EQ(Eval(QStringLiteral("CommandLineParameter(%1)").arg(arguments.size())), V::Text(""));
    EXPECT_EQ(Eval(QStringLiteral("CommandLineParameter(-1)")), V::Text(""));
}

TEST_F(ScriptFiles, AFileThatCannotBeReadRaises) {
    // Two links naming each other: the name exists but never opens, even
    // for root.
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("loop.b")), Path(QStringLiteral("loop.a"))));
    // The first argument is the target and the second the new link, so loop.a already points to
    // loop.b, and this link closes the ring.
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("loop.a")), Path(QStringLiteral("loop.b"))));
    // FileSize gives 0 for a name that does not exist but raises for this one, so the two cases
    // are told apart. The read and write functions keep the error texts they use for other
    // unusable files.
    const struct {
        const char* expression;
        const char* error;
    } cases[] = {
        {"FileSize('{loop.a}')", "I/O error"},
        {"FileLine('{loop.a}',0)", "I/O error"},
        {"FileToString('{loop.a}')", "Cannot open file"},
        {"StringToFile('{loop.a}','x')", "Cannot create file"},
    };
    for (const auto& c : cases) {
        ExpectError(QString::fromLatin1(c.expression), QString::fromLatin1(c.error));
    }
    // These two hold to their way of reporting failure even here: false for the copy and empty
    // text for the cell.
    EXPECT_EQ(Call(QStringLiteral("CopyFile('{loop.a}','{copy.bin}',False)")), V::Boolean(false));
    EXPECT_EQ(Call(QStringLiteral("GetExcelCellValue('{loop.a}','Data','A1')")), V::Text(""));
}

// The function is registered without parameters, so a single argument is already one too many.
TEST_F(ScriptFiles, ReleaseMemoryWritesNoResult) {
    EXPECT_EQ(Eval(QStringLiteral("ReleaseMemory()")), V());
    ExpectError(QStringLiteral("ReleaseMemory(1)"), QStringLiteral("Too many actual parameters"));
}

}  // namespace
}  // namespace tly
