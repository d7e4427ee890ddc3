// The spool-folder message queue: path names, order, peek and receive.
#include "Clock.h"
#include "MessageQueue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tly {
namespace {

// Gives each test an empty root folder, and helpers that report a failed step at once.
class MessageQueueTest : public ::testing::Test {
  protected:
    // The test clock is set outside the fixture and would carry over into the next test, so an
    // empty function takes it away again.
    void TearDown() override { SetClockForTests({}); }

    // Creates the queue and opens it. Create refuses a queue that exists, so a test can call this
    // once for each path.
    MessageQueue OpenQueue(const QString& path) {
        QString error;
        EXPECT_TRUE(MessageQueue::Create(path, error, root_.path())) << error.toStdString();
        MessageQueue::OpenResult opened = MessageQueue::Open(path, root_.path());
        EXPECT_TRUE(opened.Queue.has_value()) << opened.ErrorText.toStdString();
        // The expectation above does not stop the test, so this dereference relies on the open
        // having succeeded.
        return *opened.Queue;
    }

    // Returns the message as the queue filled it in, so that tests can compare its Id, ArrivedTime
    // and Sequence with what is read later.
    static MessageQueue::Message Send(MessageQueue& queue, const QString& label,
                                      const QByteArray& body) {
        QString error;
        MessageQueue::Message sent;
        EXPECT_TRUE(queue.Send(label, body, error, &sent)) << error.toStdString();
        return sent;
    }

    // The time is captured by value because the function is called long after this one has
    // returned.
    static void FreezeClock(qint64 msecs) {
        SetClockForTests([msecs] { return QDateTime::fromMSecsSinceEpoch(msecs); });
    }

    QTemporaryDir root_;
};

// For an invalid path only the error is checked, and the last two fields are not looked at.
struct PathCase {
    const char* path;
    bool valid;
    bool isPrivate;
    const char* relativePath;
};

// A valid path is ".\", optionally "private$\", and one name. The name is put in lower case below
// private/ or public/, so .\PRIVATE$\orders and .\private$\Orders are the same folder. Further
// separators, other hosts and names starting with a dot are refused, which keeps each folder below
// the root.
TEST_F(MessageQueueTest, PathNamesMapToFoldersUnderTheRootOnly) {
    const PathCase cases[] = {
        {".\\private$\\Orders", true, true, "private/orders"},
        {".\\PRIVATE$\\orders", true, true, "private/orders"},
        {".\\Orders", true, false, "public/orders"},
        {".\\name with blanks", true, false, "public/name with blanks"},
        {".\\..", false, false, ""},
        {".\\private$\\..", false, false, ""},
        {".\\.", false, false, ""},
        {".\\a/../../etc", false, false, ""},
        {".\\/etc/passwd", false, false, ""},
        {"\\private$\\orders", false, false, ""},
        {"\\\\server\\orders", false, false, ""},
        {"C:\\orders", false, false, ""},
        {"orders", false, false, ""},
        {".\\", false, false, ""},
        {".\\public$\\orders", false, false, ""},
        {".\\private$\\a\\b", false, false, ""},
        {"otherhost\\private$\\orders", false, false, ""},
        {".\\bad\tname", false, false, ""},
        {"", false, false, ""},
        // C1 control characters, bytes that were not UTF-8, a leading ".".
        {".\\bad\u009bname", false, false, ""},
        {".\\bad\u0085", false, false, ""},
        {".\\bad\x7f", false, false, ""},
        {".\\bad\uFFFDname", false, false, ""},
        {".\\.hidden", false, false, ""},
        {".\\private$\\.tmp", false, false, ""},
        {".\\...", false, false, ""},
        {".\\a.b.", true, false, "public/a.b."},
        {".\\Ж€ü", true, false, "public/ж€ü"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        MessageQueue::Location location;
        QString error;
        EXPECT_EQ(MessageQueue::ParsePath(QString::fromUtf8(c.path), location, error), c.valid);
        if (c.valid) {
            EXPECT_EQ(location.Private, c.isPrivate);
            EXPECT_EQ(location.RelativePath, QString::fromUtf8(c.relativePath));
        } else {
            EXPECT_TRUE(error.startsWith(QStringLiteral("Invalid queue path name")))
                << error.toStdString();
        }
    }
    // NUL and an over-long name.
    MessageQueue::Location location;
    QString error;
    EXPECT_FALSE(MessageQueue::ParsePath(QStringLiteral(".\\a") + QChar(0) + QStringLiteral("b"),
                                         location, error));
    // A high surrogate without its low half is no character and has no UTF-8 form, so it is
    // refused with an error of its own.
    EXPECT_FALSE(MessageQueue::ParsePath(QStringLiteral(".\\a") + QChar(0xD800), location, error));
    EXPECT_TRUE(error.contains(QStringLiteral("unpaired surrogate"))) << error.toStdString();
    // The longest name accepted here has 124 characters, and one more is refused.
    EXPECT_FALSE(MessageQueue::ParsePath(QStringLiteral(".\\") + QString(125, QLatin1Char('x')),
                                         location, error));
    EXPECT_TRUE(MessageQueue::ParsePath(QStringLiteral(".\\") + QString(124, QLatin1Char('x')),
                                        location, error));
}

TEST_F(MessageQueueTest, CreateOpenAndListQueues) {
    QString error;
    EXPECT_TRUE(MessageQueue::Create(QStringLiteral(".\\private$\\Orders"), error, root_.path()));
    EXPECT_TRUE(QFileInfo(root_.path() + QStringLiteral("/private/orders")).isDir());
    // Differs from the first path only in case, so it maps to the same folder. The error repeats
    // the path as it was given.
    EXPECT_FALSE(MessageQueue::Create(QStringLiteral(".\\private$\\ORDERS"), error, root_.path()));
    EXPECT_EQ(error, QStringLiteral("Queue already exists: .\\private$\\ORDERS"));
    EXPECT_TRUE(MessageQueue::Create(QStringLiteral(".\\Public"), error, root_.path()));
    // Names come back in lower case, as the folders are called, and the public queue comes first
    // although it was created last.
    EXPECT_EQ(MessageQueue::Queues(root_.path()),
              QStringList({QStringLiteral(".\\public"), QStringLiteral(".\\private$\\orders")}));

    MessageQueue::OpenResult missing =
        MessageQueue::Open(QStringLiteral(".\\private$\\none"), root_.path());
    EXPECT_FALSE(missing.Queue.has_value());
    // Error separates a well-formed path without a queue from a path that cannot name one.
    EXPECT_EQ(missing.Error, MessageQueue::OpenError::NotFound);
    EXPECT_EQ(missing.ErrorText, QStringLiteral("Queue not found: .\\private$\\none"));

    MessageQueue::OpenResult invalid = MessageQueue::Open(QStringLiteral(".\\.."), root_.path());
    EXPECT_EQ(invalid.Error, MessageQueue::OpenError::InvalidPath);

    // A file where the queue folder should be is no queue.
    QDir(root_.path()).mkpath(QStringLiteral("public"));
    QFile file(root_.path() + QStringLiteral("/public/afile"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(MessageQueue::Open(QStringLiteral(".\\afile"), root_.path()).Error,
              MessageQueue::OpenError::NotFound);
}

TEST_F(MessageQueueTest, SendPeekReceiveRoundTrip) {
    MessageQueue queue = OpenQueue(QStringLiteral(".\\private$\\q"));
    // An empty queue is no failure: Ok is true and Msg has no value. Callers have to look at both.
    MessageQueue::ReadResult empty = queue.Peek(true);
    EXPECT_TRUE(empty.Ok);
    EXPECT_FALSE(empty.Msg.has_value());

    // The label takes a single header line in the message file, so its line breaks and backslash
    // must survive being written there.
    const QString label = QStringLiteral("line1\nline2\\with \"quotes\"\r ünïcode");
    // The length is given because the body holds a zero byte, at which it would otherwise end
    // after "binary". 14 is the 13 characters written plus the closing zero of the literal.
    QByteArray body("binary\0\n\nbody", 14);
    const MessageQueue::Message sent = Send(queue, label, body);
    EXPECT_TRUE(sent.Id.startsWith(QLatin1Char('{')));

    MessageQueue::ReadResult peeked = queue.Peek(true);
    ASSERT_TRUE(peeked.Ok && peeked.Msg);
    EXPECT_EQ(peeked.Msg->Id, sent.Id);
    EXPECT_EQ(peeked.Msg->Label, label);
    EXPECT_EQ(peeked.Msg->Body, body);
    EXPECT_EQ(peeked.Msg->ArrivedTime, sent.ArrivedTime);

    // Peek without content reads only the name and leaves the message.
    MessageQueue::ReadResult light = queue.Peek(false);
    ASSERT_TRUE(light.Ok && light.Msg);
    EXPECT_EQ(light.Msg->ArrivedTime, sent.ArrivedTime);
    EXPECT_EQ(light.Msg->Sequence, sent.Sequence);
    // The Id is stored inside the file and not in its name, so it stays empty here.
    EXPECT_TRUE(light.Msg->Id.isEmpty());

    MessageQueue::ReadResult received = queue.Receive();
    ASSERT_TRUE(received.Ok && received.Msg);
    EXPECT_EQ(received.Msg->Id, sent.Id);
    EXPECT_EQ(received.Msg->Body, body);
    // The first Receive took the message away, so the second finds an empty queue and still
    // succeeds.
    MessageQueue::ReadResult after = queue.Receive();
    EXPECT_TRUE(after.Ok);
    EXPECT_FALSE(after.Msg.has_value());
}

TEST_F(MessageQueueTest, MessagesOfOneMillisecondKeepTheirOrder) {
    MessageQueue queue = OpenQueue(QStringLiteral(".\\q"));
    // With the clock standing still, all three messages get the same arrival time and only
    // Sequence can order them.
    FreezeClock(1'750'000'000'123);
    const MessageQueue::Message first = Send(queue, QStringLiteral("first"), "1");
    const MessageQueue::Message second = Send(queue, QStringLiteral("second"), "2");
    const MessageQueue::Message third = Send(queue, QStringLiteral("third"), "3");
    EXPECT_EQ(first.ArrivedTime, second.ArrivedTime);
    // Arrival time is compared first and Sequence decides between equal times, so the comparison
    // holds in one direction only.
    EXPECT_TRUE(second.ArrivedAfter(first.ArrivedTime, first.Sequence));
    EXPECT_FALSE(first.ArrivedAfter(second.ArrivedTime, second.Sequence));

    const MessageQueue::ListResult listed = queue.List(true);
    ASSERT_TRUE(listed.Ok);
    ASSERT_EQ(listed.Messages.size(), 3u);
    EXPECT_EQ(listed.Messages[0].Label, QStringLiteral("first"));
    EXPECT_EQ(listed.Messages[1].Label, QStringLiteral("second"));
    EXPECT_EQ(listed.Messages[2].Label, QStringLiteral("third"));
    // Receive must hand the messages out in the order that List has shown.
    for (const char* expected : {"first", "second", "third"}) {
        EXPECT_EQ(queue.Receive().Msg->Label, QString::fromLatin1(expected));
    }
}

TEST_F(MessageQueueTest, AClockGoingBackDoesNotReorderTheQueue) {
    MessageQueue queue = OpenQueue(QStringLiteral(".\\q"));
    FreezeClock(1'750'000'000'000);
    const MessageQueue::Message early = Send(queue, QStringLiteral("early"), {});
    FreezeClock(1'749'999'000'000);  // one second back
    const MessageQueue::Message late = Send(queue, QStringLiteral("late"), {});
    // A new message may not sort before one already queued, so its arrival time is kept from
    // falling below that of the earlier message.
    EXPECT_TRUE(late.ArrivedAfter(early.ArrivedTime, early.Sequence));
    EXPECT_GE(late.ArrivedTime, early.ArrivedTime);
    EXPECT_EQ(queue.Peek(true).Msg->Label, QStringLiteral("early"));
}

TEST_F(MessageQueueTest, ADamagedCounterContinuesAfterTheNewestMessage) {
    MessageQueue queue = OpenQueue(QStringLiteral(".\\q"));
    FreezeClock(1'750'000'000'000);
    const MessageQueue::Message first = Send(queue, QStringLiteral("a"), {});
    // The .lock file in the queue folder also holds the counter that orders the messages. With its
    // content unreadable and the clock frozen, the order has to come from the message already in
    // the folder.
    QFile lock(queue.Folder() + QStringLiteral("/.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write("garbage");
    lock.close();
    const MessageQueue::Message second = Send(queue, QStringLiteral("b"), {});
    EXPECT_TRUE(second.ArrivedAfter(first.ArrivedTime, first.Sequence));
    EXPECT_EQ(queue.List(false).Messages.size(), 2u);
}

TEST_F(MessageQueueTest, LimitsAndBadInputLoseNothing) {
    MessageQueue queue = OpenQueue(QStringLiteral(".\\q"));
    QString error;
    // Both limits are inclusive: 250 characters and 4194304 bytes are accepted further down, and
    // one more of either is refused with its own error.
    EXPECT_FALSE(queue.Send(QString(251, QLatin1Char('l')), {}, error));
    EXPECT_EQ(error, QStringLiteral("The label is longer than 250 characters"));
    EXPECT_FALSE(queue.Send({}, QByteArray(MessageQueue::kMaxBodySize + 1, 'x'), error));
    EXPECT_EQ(error, QStringLiteral("The body is larger than 4194304 bytes"));
    EXPECT_TRUE(queue.Send(QString(250, QLatin1Char('l')),
                           QByteArray(MessageQueue::kMaxBodySize, 'x'), error));
    // Only the send at the limits counts, as the two refused ones must not leave a message.
    EXPECT_EQ(queue.List(false).Messages.size(), 1u);
    // Nothing is left behind in the staging folder.
    EXPECT_TRUE(QDir(queue.Folder() + QStringLiteral("/.tmp")).isEmpty());
}

TEST_F(MessageQueueTest, ADamagedMessageIsReportedAndStaysInPlace) {
    MessageQueue queue = OpenQueue(QStringLiteral(".\\q"));
    // The name has the form of a message file, so the queue takes this file for its head.
    QFile bad(queue.Folder() + QStringLiteral("/0000000000000001-00000000000000000001.msg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The header promises 99 bytes but only the 5 of "short" follow, which is how the damage is
    // noticed.
    bad.write("TSLYMQ 1\nId={x}\nLabel=\nLength=99\n\nshort");
    bad.close();
    MessageQueue::ReadResult received = queue.Receive();
    EXPECT_FALSE(received.Ok);
    EXPECT_TRUE(received.ErrorText.startsWith(QStringLiteral("Damaged message file")))
        << received.ErrorText.toStdString();
    // A Receive that fails must not delete the file, or the message would be lost.
    EXPECT_TRUE(bad.exists());
    // Peek without content still sees it as the head.
    EXPECT_TRUE(queue.Peek(false).Msg.has_value());
    // Files that are not messages are ignored.
    QFile other(queue.Folder() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    ASSERT_TRUE(bad.remove());
    // Only notes.txt is left besides the queue's own files, and the queue counts as empty.
    EXPECT_FALSE(queue.Peek(true).Msg.has_value());
}

TEST_F(MessageQueueTest, ThreadsReceivingTogetherGetEachMessageOnce) {
    MessageQueue queue = OpenQueue(QStringLiteral(".\\q"));
    constexpr int kMessages = 400;
    std::set<QString> sent;
    for (int i = 0; i < kMessages; ++i) {
        // All messages are sent before a receiver starts, so an empty queue later means that the
        // work is done.
        sent.insert(Send(queue, QString::number(i), QByteArray::number(i)).Id);
    }
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // only to its own list and needs no lock.
    std::vector<std::vector<QString>> got(4);
    std::vector<std::thread> receivers;
    for (auto& mine : got) {
        receivers.emplace_back([this, &mine] {
            // Each thread opens the queue for itself, so the threads meet only in the queue folder
            // and share no object.
            MessageQueue own = *MessageQueue::Open(QStringLiteral(".\\q"), root_.path()).Queue;
            for (;;) {
                MessageQueue::ReadResult r = own.Receive();
                // An error ends the loop just like an empty queue. Messages left behind that way
                // show up in the total below.
                if (!r.Ok || !r.Msg) {
                    return;
                }
                mine.push_back(r.Msg->Id);
            }
        });
    }
    // The lists may be read only after all threads have been joined.
    for (std::thread& t : receivers) {
        t.join();
    }
    std::set<QString> all;
    size_t total = 0;
    for (const auto& mine : got) {
        total += mine.size();
        all.insert(mine.begin(), mine.end());
    }
    // A message received twice would raise the total above 400 or hide a lost one, and a lost one
    // would be missing from the set. Only both checks together prove that each arrived once.
    EXPECT_EQ(total, static_cast<size_t>(kMessages));
    EXPECT_EQ(all, sent);
}

}  // namespace
}  // namespace tly
