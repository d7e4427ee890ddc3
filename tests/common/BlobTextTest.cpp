/*
 * Checks that blob text is stored as a bzip2 stream of block size five holding a UTF-8 byte order
 * mark and the text. The reader must accept that form, plain ANSI bytes and several streams in a
 * row, and refuse damaged or oversized ones. Expected bytes come from outside: the bzip2 program
 * and Python's bz2 module run as child processes, so both must be on the path. The ANSI cases also
 * need windows-1252 as the current code page.
 */
#include "AnsiCodePage.h"
#include "BlobText.h"
#include "TlyError.h"

#include <QFile>
#include <QProcess>

#include <optional>
#include <thread>
#include <vector>

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace tly {
namespace {

// Feeds the input to the program's standard input and returns what it prints. Closing the write
// channel tells bzip2 that the input has ended; without it the wait would run its full 60 seconds.
// The expectations are not fatal, so after a failure the caller may get empty bytes, which some
// callers check for themselves.
QByteArray RunBzip2(const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(QStringLiteral("bzip2"), arguments);
    EXPECT_TRUE(process.waitForStarted());
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    return process.readAllStandardOutput();
}

// Gives the message of the TlyError that decompression throws, or a fixed text when none comes, so
// that a test comparing messages fails readably when nothing was thrown.
QString ErrorOf(const QByteArray& bytes, qsizetype limit = kMaxBlobTextBytes) {
    try {
        DecompressBlobText(bytes, limit);
    } catch (const TlyError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// The peak of the process so far, which Linux gives in KiB. It does not fall when memory is
// released.
long MaxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(BlobText, EncodingEqualsTheBzip2ProgramAtBlockSizeFive) {
    const QByteArray expected =
        RunBzip2({QStringLiteral("-5"), QStringLiteral("-c")}, QByteArray("\xEF\xBB\xBFOP=6,0"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(CompressBlobText(QStringLiteral("OP=6,0")), expected);
}

// Each thread keeps the compressor's work memory for its next text: a text
// compressed after others (the memory holding their leftovers) comes out as
// in a thread of its own, and as the bzip2 program writes it.
TEST(BlobText, EncodingIsTheSameAfterOtherTextsOfTheThread) {
    QString noise;
    for (int i = 0; i < 120000; ++i) {
        // 7919 leaves 15 on division by 26, so the letters go a, p, e, t and come round after 26
        // places. The largest product, 119999 * 7919, is about 950 million and still fits an int.
        noise += QChar(u'a' + (i * 7919) % 26);
    }
    const QString texts[] = {QStringLiteral("OP=6,0"), QStringLiteral("x,y,trigger/run"),
                             QString(3000, QLatin1Char('z')), noise.left(70000), noise};
    std::vector<QByteArray> alone;
    for (const QString& text : texts) {
        // Joining at once makes the thread the sole writer of `alone` while it runs and keeps the
        // results in the order of `texts`.
        std::thread([&] { alone.push_back(CompressBlobText(text)); }).join();
    }
    ASSERT_EQ(alone.size(), std::size(texts));
    EXPECT_EQ(alone[1], RunBzip2({QStringLiteral("-5"), QStringLiteral("-c")},
                                 QByteArray("\xEF\xBB\xBFx,y,trigger/run")));
    std::vector<std::thread> threads;
    // Sized before the threads start, and thread t writes to after[t] alone, so no lock is needed.
    std::vector<std::vector<QByteArray>> after(4);
    for (size_t t = 0; t < after.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Fills this thread's work memory with a long text first, starting at another
                // offset in each thread: thread 3 skips 3000 characters and compresses 117000.
                CompressBlobText(noise.mid(static_cast<qsizetype>(t) * 1000));
                for (size_t i = 0; i < std::size(texts); ++i) {
                    // In another order each time.
                    const size_t at = (i + t + static_cast<size_t>(round)) % std::size(texts);
                    // With t = 1 and round = 2 the order is 3, 4, 0, 1, 2. Just the start of a
                    // failing text is kept, as a label for the report after the join.
                    if (CompressBlobText(texts[at]) != alone[at]) {
                        after[t].push_back(texts[at].left(20).toUtf8());
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < after.size(); ++t) {
        // front() is reached only when the check fails, since the macro evaluates the streamed
        // message then; on an empty list it would be undefined.
        EXPECT_TRUE(after[t].empty()) << "thread " << t << " wrote other bytes for "
                                      << after[t].front().toStdString();
    }
}

// A text compressed again (a monitor's parameters, event after event) gives
// the bzip2 program's bytes each time, with texts of the same length and
// long texts in between, and a caller changing its copy changes no later one.
TEST(BlobText, TextsInTurnEachGiveTheirOwnBytes) {
    const QString texts[] = {QStringLiteral("<Monitor ID>=1,<HTTP Monitor Url>=trigger/run"),
                             QStringLiteral("<Monitor ID>=2,<HTTP Monitor Url>=trigger/run"),
                             QString(5000, QLatin1Char('q')), QString(5000, QLatin1Char('r'))};
    std::vector<QByteArray> expected;
    for (const QString& text : texts) {
        expected.push_back(RunBzip2({QStringLiteral("-5"), QStringLiteral("-c")},
                                    QByteArray("\xEF\xBB\xBF") + text.toUtf8()));
        ASSERT_FALSE(expected.back().isEmpty());
    }
    // The order covers a text straight after itself, a switch between texts of equal length (0 and
    // 1 differ in one digit, 2 and 3 in their letter), and a return to an earlier text.
    for (const int at : {0, 0, 1, 1, 0, 2, 2, 3, 3, 2, 1, 0}) {
        QByteArray bytes = CompressBlobText(texts[at]);
        EXPECT_EQ(bytes, expected[static_cast<size_t>(at)]) << "text " << at;
        bytes[bytes.size() - 1] = '\0';  // the caller's own copy
    }
}

TEST(BlobText, RoundTrips) {
    QString large;
    for (int i = 0; i < 200000; ++i) {
        // About 3.9 million characters in total, or roughly eight blocks of 500,000 bytes.
        large += QStringLiteral("<Monitor ID>=%1,").arg(i);  // several bzip2 blocks
    }
    // A text of its own may begin with U+FEFF: only the format's mark goes.
    const QString texts[] = {QString(),
                             QStringLiteral("OP="),
                             QStringLiteral("Ж€😀"),
                             QStringLiteral("a\r\nb\tc\\d,e"),
                             QStringLiteral("\uFEFF"),
                             QStringLiteral("\uFEFFOP=6,0"),
                             QStringLiteral("\uFEFF\uFEFFx"),
                             QStringLiteral("a\uFEFFb"),
                             large};
    for (const QString& text : texts) {
        EXPECT_EQ(DecompressBlobText(CompressBlobText(text)), text) << text.left(40).toStdString();
    }
}

// Python's bz2 module decompresses the bytes; nullopt when it refuses them.
std::optional<QByteArray> PythonBz2Decompress(const QByteArray& bytes) {
    QProcess process;
    process.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import bz2, sys\n"
                        "sys.stdout.buffer.write(bz2.decompress(sys.stdin.buffer.read()))")});
    EXPECT_TRUE(process.waitForStarted());
    process.write(bytes);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    // A crash and a Python exception, which ends the program with a non-zero code, both count as
    // refusal.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

TEST(BlobText, StreamsOneAfterAnotherDecodeWhole) {
    const QStringList level5 = {QStringLiteral("-5"), QStringLiteral("-c")};
    QString large;
    for (int i = 0; i < 120000; ++i) {
        large += QStringLiteral("item %1;").arg(i);  // several blocks in its stream
    }
    // Only the first stream carries the mark, yet later ones are read as UTF-8 too: the mark
    // decides for the joined output, not per stream. In the second case the last stream also has
    // another block size, 9.
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"two streams", CompressBlobText(QStringLiteral("first ")) + RunBzip2(level5, "second"),
         QStringLiteral("first second")},
        {"an empty stream between",
         CompressBlobText(QStringLiteral("Ж")) + RunBzip2(level5, "") +
             RunBzip2({QStringLiteral("-9"), QStringLiteral("-c")}, QString("€ü").toUtf8()),
         QStringLiteral("Ж€ü")},
        {"a long first stream", CompressBlobText(large) + RunBzip2(level5, "end"),
         large + QStringLiteral("end")},
        {"bytes after the last stream that begin none",
         CompressBlobText(QStringLiteral("x")) + QByteArray("trailing bytes"), QStringLiteral("x")},
    };
    for (const auto& c : cases) {
        // The independent reference reads the same bytes.
        EXPECT_EQ(PythonBz2Decompress(c.bytes), QByteArray("\xEF\xBB\xBF") + c.expected.toUtf8())
            << c.name;
        EXPECT_EQ(DecompressBlobText(c.bytes), c.expected) << c.name;
    }
    // A second stream cut short is refused by both.
    const QByteArray second = RunBzip2(level5, "second");
    // A bzip2 stream closes with a 32-bit checksum and fewer than eight padding bits, so dropping
    // five bytes takes the whole checksum away.
    const QByteArray cut =
        CompressBlobText(QStringLiteral("first")) + second.left(second.size() - 5);
    EXPECT_EQ(PythonBz2Decompress(cut), std::nullopt);
    EXPECT_TRUE(ErrorOf(cut).startsWith(QStringLiteral("Compressed blob text cannot be read")))
        << ErrorOf(cut).toStdString();
}

TEST(BlobText, EmptyTextIsStoredAsTheCompressedMark) {
    const QByteArray stored = CompressBlobText(QString());
    EXPECT_TRUE(HasBzip2Signature(stored));
    EXPECT_EQ(RunBzip2({QStringLiteral("-d"), QStringLiteral("-c")}, stored),
              QByteArray("\xEF\xBB\xBF"));
}

TEST(BlobText, ReaderForms) {
    EXPECT_EQ(DecompressBlobText(QByteArray()), QString());
    // Columns that are no bzip2 stream hold the text itself (ANSI).
    EXPECT_EQ(DecompressBlobText(QByteArray("OP=")), "OP=");
    EXPECT_EQ(DecompressBlobText(QByteArray("caf\xE9")), QStringLiteral("café"));
    // Begins like a header but lacks the magic that must follow the level digit, so it counts as
    // text.
    EXPECT_EQ(DecompressBlobText(QByteArray("BZh5 is not a stream")), "BZh5 is not a stream");
    // A stream without the mark is ANSI text, fewer than 3 bytes included.
    const QStringList noMark = {QStringLiteral("-5"), QStringLiteral("-c")};
    EXPECT_EQ(DecompressBlobText(RunBzip2(noMark, "ab")), "ab");
    EXPECT_EQ(DecompressBlobText(RunBzip2(noMark, "caf\xE9")), QStringLiteral("café"));
    EXPECT_EQ(DecompressBlobText(RunBzip2(noMark, "")), QString());
}

TEST(BlobText, DamagedStreamsRaiseInsteadOfReadingAsText) {
    const QByteArray stored = CompressBlobText(QStringLiteral("OP=6,0,some parameters"));
    // Half the stream still holds the signature at its front, so the reader cannot take the bytes
    // for plain text.
    const QByteArray truncated = stored.left(stored.size() / 2);
    EXPECT_TRUE(
        ErrorOf(truncated).startsWith(QStringLiteral("Compressed blob text cannot be read")))
        << ErrorOf(truncated).toStdString();
    QByteArray damaged = stored;
    // XOR with 0x55 flips four bits, so the byte is sure to change whatever its value.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    EXPECT_TRUE(ErrorOf(damaged).startsWith(QStringLiteral("Compressed blob text cannot be read")))
        << ErrorOf(damaged).toStdString();
}

TEST(BlobText, OutputAboveTheLimitIsRefused) {
    const QByteArray stored = CompressBlobText(QString(1000, QLatin1Char('x')));
    EXPECT_EQ(ErrorOf(stored, 100), "Compressed blob text decompresses to more than 100 bytes");
    // The mark counts towards the limit: 1000 characters and 3 bytes of mark make 1003, and output
    // of exactly the limit is accepted.
    EXPECT_EQ(DecompressBlobText(stored, 1003), QString(1000, QLatin1Char('x')));
}

TEST(BlobText, TwoGibibyteBombIsRefusedWithinTheLimit) {
    QFile file(QStringLiteral(COMMON_TEST_DATA "/zeros-2GiB.bz2"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bomb = file.readAll();
    ASSERT_LT(bomb.size(), 4096);
    ASSERT_TRUE(HasBzip2Signature(bomb));
    // As the peak does not fall, the difference taken below is the growth beyond whatever earlier
    // tests reached. It is in KiB, hence the limit's division by 1024; 2 GiB would be 2097152 KiB.
    const long before = MaxResidentKiB();
    EXPECT_EQ(ErrorOf(bomb),
              QStringLiteral("Compressed blob text decompresses to more than %1 bytes")
                  .arg(kMaxBlobTextBytes));
    // Memory grew by at most a few times the limit, never towards 2 GiB.
    EXPECT_LT(MaxResidentKiB() - before, 4 * kMaxBlobTextBytes / 1024);
}

TEST(BlobText, Signature) {
    const QByteArray stored = CompressBlobText(QStringLiteral("x"));
    EXPECT_TRUE(HasBzip2Signature(stored));
    // The signature is ten bytes: the four of the header, such as BZh5, and six of magic. Nine are
    // one too few.
    EXPECT_FALSE(HasBzip2Signature(stored.left(9)));
    QByteArray badLevel = stored;
    // Byte 3 is the level digit, which runs from 1 to 9.
    badLevel[3] = '0';
    EXPECT_FALSE(HasBzip2Signature(badLevel));
    // The empty stream carries the end-of-stream magic right after the header.
    EXPECT_TRUE(HasBzip2Signature(RunBzip2({QStringLiteral("-5"), QStringLiteral("-c")}, "")));
}

}  // namespace
}  // namespace tly
