// The message queue across processes: several senders and receivers on one
// queue, and the tslymq program end to end.
#include "MessageQueue.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace tly {
namespace {

// Gives each test a fresh root folder with one queue in it, which the started programs share with
// the test through the file system.
class MessageQueueProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(MessageQueue::Create(kQueue, error, root_.path())) << error.toStdString();
    }

    // Returns while the probe is still running, so a test can start several before it waits for
    // the first one. The caller owns the process.
    std::unique_ptr<QProcess> StartProbe(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(MQ_PROBE_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    struct Run {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };

    // Runs tslymq to its end, with TESSALY_QUEUES pointing to the temporary root so that the
    // test's own queues are used.
    Run Tslymq(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSALY_QUEUES"), root_.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TSLYMQ_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForStarted());
        process.write(input);
        // Gives the program its end of input. Without this, a command reading standard input to
        // the end would wait until the timeout.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

    const QString kQueue = QStringLiteral(".\\private$\\shared");
    QTemporaryDir root_;
};

TEST_F(MessageQueueProcessTest, ProcessesSendingTogetherLoseNothingAndKeepTheirOrder) {
    constexpr int kSenders = 3;
    constexpr int kPerSender = 300;
    std::vector<std::unique_ptr<QProcess>> senders;
    // All senders are started before the first wait, so that their sends can overlap.
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(StartProbe({"send", root_.path(), kQueue, QString::number(kPerSender),
                                      QStringLiteral("s%1").arg(s)}));
    }
    for (auto& sender : senders) {
        ASSERT_TRUE(sender->waitForFinished(120000));
        EXPECT_EQ(sender->exitCode(), 0) << sender->readAllStandardError().toStdString();
    }
    // Queue order (head first) holds each sender's messages in its order.
    const MessageQueue::ListResult listed =
        MessageQueue::Open(kQueue, root_.path()).Queue->List(true);
    ASSERT_TRUE(listed.Ok);
    ASSERT_EQ(listed.Messages.size(), static_cast<size_t>(kSenders * kPerSender));
    // Holds the number expected next from each sender. A sender not met before starts at 0, as the
    // map creates its entry with that value.
    std::map<QByteArray, int> next;
    std::set<std::uint64_t> sequences;
    for (const MessageQueue::Message& message : listed.Messages) {
        const QList<QByteArray> parts = message.Body.split(':');
        ASSERT_EQ(parts.size(), 2);
        // A body such as "s1:17" splits into the sender and its running number. Messages of
        // different senders may mix, but each sender's numbers must rise by one without a gap.
        EXPECT_EQ(parts[1].toInt(), next[parts[0]]++) << message.Body.toStdString();
        sequences.insert(message.Sequence);
    }
    // Sequence numbers must differ across processes too: 900 messages need 900 of them.
    EXPECT_EQ(sequences.size(), listed.Messages.size());
}

TEST_F(MessageQueueProcessTest, ProcessesReceivingFromOneQueueNeverGetTheSameMessage) {
    constexpr int kMessages = 1500;
    auto filler = StartProbe({"send", root_.path(), kQueue, QString::number(kMessages), "m"});
    // The queue is filled completely before a receiver starts, so the number of messages to share
    // out is fixed.
    ASSERT_TRUE(filler->waitForFinished(120000));
    ASSERT_EQ(filler->exitCode(), 0);

    constexpr int kReceivers = 4;
    std::vector<std::unique_ptr<QProcess>> receivers;
    for (int r = 0; r < kReceivers; ++r) {
        receivers.push_back(StartProbe({"receive", root_.path(), kQueue}));
    }
    // A multiset keeps a message delivered twice as two entries, where a set would hide it.
    std::multiset<QByteArray> received;
    for (auto& receiver : receivers) {
        ASSERT_TRUE(receiver->waitForFinished(120000));
        EXPECT_EQ(receiver->exitCode(), 0) << receiver->readAllStandardError().toStdString();
        int count = 0;
        // Starts below 0 so that message 0 passes the first comparison.
        int last = -1;
        for (const QByteArray& line : receiver->readAllStandardOutput().split('\n')) {
            if (line.isEmpty()) {
                continue;
            }
            received.insert(line);
            ++count;
            // Each receiver takes messages head first.
            const int n = line.mid(2).toInt();
            // Numbers must rise within one receiver, but gaps are normal because the others take
            // messages in between.
            EXPECT_GT(n, last);
            last = n;
        }
        // The share of each receiver is printed and not checked, since it depends on scheduling.
        std::printf("receiver: %d messages\n", count);
    }
    // The total and the count of each body together rule out both lost and repeated messages.
    EXPECT_EQ(received.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        EXPECT_EQ(received.count("m:" + QByteArray::number(i)), 1u) << i;
    }
    EXPECT_TRUE(MessageQueue::Open(kQueue, root_.path()).Queue->List(false).Messages.empty());
}

TEST_F(MessageQueueProcessTest, TslymqRoundTrip) {
    Run sent =
        Tslymq({"send", kQueue, "--label", "order 42", "--file", "-"}, "body\nwith two lines");
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    const QByteArray id = sent.out.trimmed();

    // Peek must leave the message in the queue, as the receive below still expects it.
    Run peeked = Tslymq({"peek", kQueue});
    EXPECT_EQ(peeked.code, 0);
    EXPECT_TRUE(peeked.out.startsWith("Id: " + id + "\n")) << peeked.out.toStdString();
    // Length counts the bytes of the body: 4 for "body", 1 for the line break and 14 for "with two
    // lines".
    EXPECT_TRUE(peeked.out.contains("\nLabel: order 42\nLength: 19\n\n"));

    Run listed = Tslymq({"list"});
    EXPECT_EQ(listed.out, ".\\private$\\shared\n");

    Run received = Tslymq({"receive", kQueue, "--body-only"});
    EXPECT_EQ(received.code, 0);
    EXPECT_EQ(received.out, "body\nwith two lines");

    // The exit code tells the outcomes apart: 3 for an empty queue, 1 for an error and 2 for wrong
    // usage.
    Run empty = Tslymq({"receive", kQueue});
    EXPECT_EQ(empty.code, 3);
    Run wrong = Tslymq({"peek", "elsewhere\\private$\\shared"});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.startsWith("tslymq: Invalid queue path name")) << wrong.err.toStdString();
    Run usage = Tslymq({});
    EXPECT_EQ(usage.code, 2);
}

TEST_F(MessageQueueProcessTest, TslymqRefusesANameThatIsNotUtf8) {
    // The name's bytes reach the program as they are, through the shell's printf.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESSALY_QUEUES"), root_.path());
    process.setProcessEnvironment(environment);
    // Octal 377 never occurs in UTF-8, and 303 is a lead byte without its continuation. 302 233 is
    // well formed but encodes the control character U+009B, which is refused too.
    for (const char* bytes : {".\\\\bad\\377name", ".\\\\bad\\303", ".\\\\bad\\302\\233x"}) {
        // The argument after the script becomes $0, the program to run. exec puts it in place of
        // the shell, so the exit code is that of tslymq.
        process.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec \"$0\" create \"$(printf '%1')\"").arg(bytes),
                       QStringLiteral(TSLYMQ_PROGRAM)});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1) << bytes;
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.startsWith("tslymq: Invalid queue path name")) << err.toStdString();
    }
    // Only the fixture's queue is listed, so the refused names created nothing.
    EXPECT_EQ(Tslymq({"list"}).out, ".\\private$\\shared\n");
}

}  // namespace
}  // namespace tly
