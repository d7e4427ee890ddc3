// The tslymq command in process: syntax, exit codes and output.
#include "MessageQueue.h"
#include "TslyMqCommand.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace tly {
namespace {

// Each test gets its own temporary folder as the queue root, handed over through the environment.
// That way the command under test and the direct MessageQueue::Open calls in the test bodies,
// which pass no root, look at the same queues. The variable belongs to the whole process, so these
// tests must not run on parallel threads of one process.
class TslyMqCommandTest : public ::testing::Test {
  protected:
    void SetUp() override { qputenv("TESSALY_QUEUES", root_.path().toLocal8Bit()); }
    void TearDown() override { qunsetenv("TESSALY_QUEUES"); }

    struct Outcome {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };

    // Takes over the stream: it is closed here, and a tmpfile is deleted on close, so the caller
    // must not use it again. The rewind is needed because the command leaves the position behind
    // its last byte, and C also requires repositioning between writing and reading the same
    // stream.
    static QByteArray ReadBack(std::FILE* file) {
        std::rewind(file);
        QByteArray data;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            // Appending by count, not as a C string, keeps NUL bytes in the output.
            data.append(buffer, static_cast<qsizetype>(n));
        }
        std::fclose(file);
        return data;
    }

    // Runs the command inside the test process with temporary files as its three streams. Without
    // an input argument the command meets end of file at its first read instead of waiting for a
    // terminal.
    static Outcome Run(const QStringList& arguments, const QByteArray& input = {}) {
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::fwrite(input.constData(), 1, static_cast<size_t>(input.size()), in);
        // Without this the command would start reading behind the input just written and see
        // nothing.
        std::rewind(in);
        Outcome outcome;
        outcome.code = RunTslyMq(arguments, in, out, err);
        // Only the input is closed here; ReadBack closes the other two.
        std::fclose(in);
        outcome.out = ReadBack(out);
        outcome.err = ReadBack(err);
        return outcome;
    }

    QTemporaryDir root_;
};

TEST_F(TslyMqCommandTest, WrongCommandLinesGiveUsageAndExitCode2) {
    // In order: no command, an unknown command, a missing queue, an option without its value, two
    // sources for one body, an option that peek does not take, and a surplus argument.
    const QStringList cases[] = {
        {},
        {"frobnicate"},
        {"send"},
        {"send", ".\\q", "--label"},
        {"send", ".\\q", "--body", "a", "--file", "b"},
        {"peek", ".\\q", "--label", "x"},
        {"receive", ".\\q", "extra"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.code, kTslyMqUsage);
        EXPECT_TRUE(outcome.err.contains("Usage: tslymq")) << outcome.err.toStdString();
    }
    // Usage that was asked for is a success and goes to standard output, while the mistakes above
    // print it to standard error.
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.code, kTslyMqOk);
    EXPECT_TRUE(help.out.startsWith("Usage: tslymq"));
}

TEST_F(TslyMqCommandTest, FailuresGiveTheReasonAndExitCode1) {
    Outcome outcome = Run({"peek", ".\\private$\\missing"});
    EXPECT_EQ(outcome.code, kTslyMqFailed);
    EXPECT_EQ(outcome.err, "tslymq: Queue not found: .\\private$\\missing\n");

    // As a folder name ".." would lead out of the place where queues are kept, so the name is
    // refused for its form, not reported as a queue that was not found.
    outcome = Run({"send", ".\\..", "--body", "x"});
    EXPECT_EQ(outcome.code, kTslyMqFailed);
    EXPECT_TRUE(outcome.err.startsWith("tslymq: Invalid queue path name"))
        << outcome.err.toStdString();

    // The first create has to succeed, or the second could fail for a reason other than the
    // duplicate.
    ASSERT_EQ(Run({"create", ".\\q"}).code, kTslyMqOk);
    outcome = Run({"create", ".\\q"});
    EXPECT_EQ(outcome.code, kTslyMqFailed);
    EXPECT_EQ(outcome.err, "tslymq: Queue already exists: .\\q\n");

    outcome = Run({"send", ".\\q", "--file", root_.path() + "/no-such-file"});
    EXPECT_EQ(outcome.code, kTslyMqFailed);
    // A body file that cannot be read must stop the send before anything is queued; an empty
    // message left behind would show here.
    EXPECT_TRUE(MessageQueue::Open(".\\q").Queue->List(false).Messages.empty());
}

TEST_F(TslyMqCommandTest, NamesThatCannotBeListedOrPrintedAreRefused) {
    // The names hold a one-character CSI (U+009B), a next-line control (U+0085), an ESC sequence,
    // the replacement character that stands for undecodable bytes, and a leading dot, once
    // directly and once below private$.
    const QString names[] = {
        QStringLiteral(".\\csi\u009b2J"), QStringLiteral(".\\next\u0085line"),
        QStringLiteral(".\\esc\x1b[31m"), QStringLiteral(".\\bytes\uFFFD"),
        QStringLiteral(".\\.hidden"),     QStringLiteral(".\\private$\\.lock"),
    };
    for (const QString& name : names) {
        const Outcome outcome = Run({"create", name});
        EXPECT_EQ(outcome.code, kTslyMqFailed) << name.toStdString();
        EXPECT_TRUE(outcome.err.startsWith("tslymq: Invalid queue path name"))
            << outcome.err.toStdString();
        // The refusal itself prints no control character.
        for (const char c : outcome.err.chopped(1)) {
            // The closing newline was chopped off, so every byte left must be 0x20 or higher. The
            // cast matters where char is signed: UTF-8 bytes from 0x80 would be negative and fail
            // the comparison.
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << outcome.err.toStdString();
        }
        // U+009B is C2 9B in UTF-8. Both bytes pass the loop above, so the pair needs its own
        // check.
        EXPECT_FALSE(outcome.err.contains("\xC2\x9B")) << outcome.err.toStdString();
    }
    // Nothing was made on disk.
    EXPECT_EQ(Run({"list"}).out, QByteArray());
    // The folders are read directly, hidden entries included, because a name with a leading dot
    // could exist on disk without showing in a listing.
    for (const char* folder : {"/public", "/private"}) {
        EXPECT_EQ(QDir(root_.path() + folder)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList())
            << folder;
    }
}

TEST_F(TslyMqCommandTest, LabelsArePrintedWithoutTerminalControls) {
    ASSERT_EQ(Run({"create", ".\\labels"}).code, kTslyMqOk);
    // A window title sequence ended by BEL, a colour sequence, two C1 controls, DEL, a backslash
    // and a line break: one label for each kind of escape.
    const QString label = QStringLiteral("\x1b]0;title\x07red\x1b[31m\u009b2J\u0085\x7f\\end\r\n");
    ASSERT_EQ(Run({"send", ".\\labels", "--label", label, "--body", "b"}).code, kTslyMqOk);
    const QByteArray escaped = "\\x1b]0;title\\x07red\\x1b[31m\\u009b2J\\u0085\\x7f\\\\end\\r\\n";
    const Outcome peeked = Run({"peek", ".\\labels"});
    const Outcome listed = Run({"list", ".\\labels"});
    for (const Outcome& outcome : {peeked, listed}) {
        EXPECT_EQ(outcome.code, kTslyMqOk);
        EXPECT_TRUE(outcome.out.contains(escaped)) << outcome.out.toStdString();
        for (const char c : outcome.out) {
            const auto byte = static_cast<unsigned char>(c);
            // Below 0x20 only newline and tab may appear, since the output itself uses them to
            // separate lines and columns; from 0x20 on only DEL is barred.
            EXPECT_TRUE(byte >= 0x20 ? byte != 0x7F : c == '\n' || c == '\t')
                << "byte " << int(byte) << " in " << outcome.out.toStdString();
        }
        // These are the UTF-8 forms of U+009B and U+0085, whose bytes the loop lets through.
        EXPECT_FALSE(outcome.out.contains("\xC2\x9B") || outcome.out.contains("\xC2\x85"));
    }
    // The label itself is kept as sent.
    EXPECT_EQ(MessageQueue::Open(".\\labels").Queue->Peek(true).Msg->Label, label);
}

TEST_F(TslyMqCommandTest, SendPeekListReceive) {
    ASSERT_EQ(Run({"create", ".\\private$\\jobs"}).code, kTslyMqOk);
    const Outcome sent = Run({"send", ".\\private$\\jobs", "--label", "first", "--body", "hello"});
    ASSERT_EQ(sent.code, kTslyMqOk) << sent.err.toStdString();
    // The printed id is kept, because both the listing and the peek below must show the same one.
    const QByteArray id = sent.out.trimmed();
    EXPECT_EQ(id.size(), 38);
    // A file named "-" means standard input, which Run fills from its second argument.
    ASSERT_EQ(Run({"send", ".\\private$\\jobs", "--file", "-"}, "from stdin").code, kTslyMqOk);

    const Outcome list = Run({"list"});
    EXPECT_EQ(list.out, ".\\private$\\jobs\n");
    const Outcome messages = Run({"list", ".\\private$\\jobs"});
    EXPECT_EQ(messages.out.count('\n'), 2);
    // The columns are id, body length and label, separated by tabs; 5 is the length of "hello".
    EXPECT_TRUE(messages.out.contains(id + "\t5\tfirst\n")) << messages.out.toStdString();

    const Outcome peeked = Run({"peek", ".\\private$\\jobs"});
    EXPECT_EQ(peeked.code, kTslyMqOk);
    EXPECT_TRUE(peeked.out.startsWith("Id: " + id + "\nArrived: ")) << peeked.out.toStdString();
    // A blank line ends the headers, and the body follows without an added newline.
    EXPECT_TRUE(peeked.out.endsWith("\nLabel: first\nLength: 5\n\nhello"))
        << peeked.out.toStdString();

    // The peek left the message in place, so the first receive still gets "hello"; the next one
    // gets the later message, which shows both removal and sending order.
    Outcome received = Run({"receive", ".\\private$\\jobs", "--body-only"});
    EXPECT_EQ(received.out, "hello");
    received = Run({"receive", ".\\private$\\jobs", "--body-only"});
    EXPECT_EQ(received.out, "from stdin");
    received = Run({"receive", ".\\private$\\jobs"});
    // An empty queue has its own exit code, so a script can tell it from a message received; peek
    // answers in the same way.
    EXPECT_EQ(received.code, kTslyMqEmpty);
    EXPECT_EQ(received.err, "tslymq: queue .\\private$\\jobs is empty\n");
    EXPECT_EQ(Run({"peek", ".\\private$\\jobs"}).code, kTslyMqEmpty);
}

}  // namespace
}  // namespace tly
