// Writing QVX files and streams: the header, the record framing of the file
// and stream modes, and the bytes of each dual value.
#include "Clock.h"
#include "DayNumber.h"
#include "GeneralNumber.h"
#include "QvxLib.h"
#include "ScopedEnv.h"
#include "TlyError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <set>

namespace tly {
namespace {

// Runs TQVXFile as a writer and compares what it produces byte by byte or by reading it back.
// StartTable sets up the columns, WriteHeader comes next, then AssignFieldValue per column and
// WriteRecord per row, and FinishWriting closes the output. In stream mode StreamCapture collects
// the chunks: the first is the header, the later ones hold records. A value is marker 6, an 8-byte
// little-endian number and a text, or marker 4 and a text alone; a NUL ends both. File-mode tests
// use a temporary folder, and ClockGuard fixes the time that goes into the header.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray DoubleBytes(double value) {
    char bytes[8];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 8);
}

// Expected number texts are formatted with this sign, so the tests hold under a locale with a
// decimal comma too.
QChar SystemDecimalSeparator() {
    return QLocale::system().decimalPoint().at(0);
}

// Holds the clock at one moment for as long as the object lives. The destructor takes the fixed
// time away again, also when an ASSERT leaves the test early, so that later tests do not see it.
class ClockGuard {
  public:
    explicit ClockGuard(const QDateTime& now) {
        SetClockForTests([now] { return now; });
    }
    ~ClockGuard() { SetClockForTests({}); }
};

// The chunks that a stream-mode writer hands over.
struct StreamCapture {
    // In the order of handing over: index 0 is the header, the records start at index 1.
    std::vector<QByteArray> chunks;
    // The returned function keeps a pointer to this object, so the capture must outlive the
    // writer. The tests declare it before the TQVXFile, which is therefore destroyed first.
    TSaveToStreamEvent Handler() {
        return [this](QIODevice& stream) {
            // The writer hands the stream over positioned at its end, right after its last write.
            // Without going back to the start, readAll would return nothing.
            EXPECT_EQ(stream.pos(), stream.size());
            stream.seek(0);
            chunks.push_back(stream.readAll());
        };
    }
};

// The columns must exist before they can be indexed, so SetNumberOfFields comes before the loop.
// The target, FileName or stream mode, is left to the caller and has to be set before WriteHeader.
void StartTable(TQVXFile& qvx, const std::vector<std::pair<QString, TTlyFieldType>>& columns) {
    qvx.TableName = QStringLiteral("People");
    qvx.SetNumberOfFields(static_cast<int>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        qvx.Fields[i].FieldName = columns[i].first;
        qvx.Fields[i].ValFieldType = columns[i].second;
    }
    qvx.SetDualType(true);
}

// The golden file pins the exact bytes of file mode; the second half reads the same file back, so
// an agreement of writer and reader on a wrong format would still fail on the first half.
TEST(QvxWrite, TwoByTwoTableMatchesGoldenFileAndReadsBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("people.qvx"));
    {
        // The header holds the creation time, so the bytes can match the golden file only with a
        // fixed clock.
        ClockGuard clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        TQVXFile qvx;
        qvx.FileName = path;
        StartTable(qvx, {{QStringLiteral("Name"), TTlyFieldType::tftString},
                         {QStringLiteral("Amount"), TTlyFieldType::tftFloat}});
        qvx.WriteHeader();
        // The amounts are passed as texts to a number column, so the writer has to find the number
        // in each.
        const std::vector<std::pair<QString, QString>> rows = {
            {QStringLiteral("Ann"), QStringLiteral("1.5")},
            {QStringLiteral("Bob"), QStringLiteral("2.25")}};
        for (const auto& [name, amount] : rows) {
            EXPECT_TRUE(qvx.AssignFieldValue(0, name));
            EXPECT_TRUE(qvx.AssignFieldValue(1, amount));
            qvx.WriteRecord();
        }
        qvx.FinishWriting();
    }
    EXPECT_EQ(ReadAll(path),
              ReadAll(QStringLiteral(CONNECTORS_TEST_DATA "/qvx-corpus/two-by-two.qvx")));

    TQVXFile reader;
    reader.FileName = path;
    reader.ReadHeader();
    EXPECT_EQ(reader.TableName, QStringLiteral("People"));
    EXPECT_EQ(reader.CreateUtcTime, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    ASSERT_EQ(reader.NumberOfFields(), 2);
    EXPECT_EQ(reader.Fields[0].FieldName, QStringLiteral("Name"));
    EXPECT_EQ(reader.Fields[1].FieldName, QStringLiteral("Amount"));
    EXPECT_EQ(reader.Fields[1].FieldType, TqvFieldType::qvQVX_QV_DUAL);
    TTrValues row;
    std::vector<bool> results;
    std::vector<QStringList> values;
    // One call more than there are records: the third must return false, and the flags are
    // collected to show at which call reading stopped.
    for (int call = 0; call < 3; ++call) {
        const bool read = reader.ReadRecord(row);
        results.push_back(read);
        if (read) {
            values.push_back({row[0].StrValue, row[1].StrValue});
        }
    }
    EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(values, (std::vector<QStringList>{{QStringLiteral("Ann"), QStringLiteral("1.5")},
                                                {QStringLiteral("Bob"), QStringLiteral("2.25")}}));
    // The number stands one past the two records once the end has been found.
    EXPECT_EQ(reader.CurrentRecordNo(), 3);
    EXPECT_EQ(reader.SourceFilePosition(), 10000);
}

TEST(QvxWrite, StreamModeHandsOverEvery2048RecordsAndTheRest) {
    struct Case {
        int records;
        std::vector<int> recordsPerChunk;  // after the header chunk
    };
    // A chunk goes out after each 2048 records, and FinishWriting hands over what is left even if
    // that is nothing. So 4096 records give two full chunks and an empty one, 4097 leave one
    // record for the last chunk, and a table without rows still gives one empty chunk after the
    // header.
    const std::vector<Case> cases = {
        {4096, {2048, 2048, 0}},
        {4097, {2048, 2048, 1}},
        {0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        StreamCapture capture;
        TQVXFile qvx;
        qvx.WriteStream = true;
        qvx.SetOnWriteToStream(capture.Handler());
        // The flag is on by default, so the missing separator bytes checked below come from stream
        // mode and not from this setting.
        ASSERT_TRUE(qvx.UsesSeparatorByte);
        StartTable(qvx, {{QStringLiteral("Text"), TTlyFieldType::tftString}});
        qvx.WriteHeader();
        for (int i = 0; i < c.records; ++i) {
            qvx.AssignFieldValue(0, QStringLiteral("r"));
            qvx.WriteRecord();
        }
        qvx.FinishWriting();

        // One more than the record chunks, for the header. The loop below indexes the chunks, so a
        // wrong count ends the test.
        ASSERT_EQ(capture.chunks.size(), c.recordsPerChunk.size() + 1);
        // The header is asked for again after the last record, so the creation time in it must not
        // have moved on since WriteHeader.
        const QByteArray header = qvx.GetXmlHeader().toUtf8() + QByteArray(1, '\0');
        EXPECT_EQ(capture.chunks[0], header);
        // The length is given because the record ends in a NUL, which would otherwise be lost. The
        // escape stops after 04 since r is no hexadecimal digit.
        const QByteArray record("\x04r\x00", 3);
        for (size_t i = 0; i < c.recordsPerChunk.size(); ++i) {
            const QByteArray& chunk = capture.chunks[i + 1];
            EXPECT_EQ(chunk, record.repeated(c.recordsPerChunk[i])) << "chunk " << i + 1;
            EXPECT_FALSE(chunk.contains('\x1E'));
            EXPECT_FALSE(chunk.contains('\x1C'));
        }
    }
}

// A value written in a column of a type, and the bytes expected for it.
struct ValueBytesCase {
    const char* name;
    TTlyFieldType type;
    // The type held by the variant counts as well as the column type: a text, a number or a date
    // can be assigned to a column of another type.
    QVariant value;
    // The whole record of the one column, from the marker to the closing NUL.
    QByteArray expected;
};

// The column type decides whether a number is looked for, and the value decides whether one is
// found. If there is none, the value is written with marker 4 and its text alone, not with a zero.
TEST(QvxWrite, DualValueBytesByColumnType) {
    const QChar sep = SystemDecimalSeparator();
    // Day numbers count whole days with the time of day as fraction: 12:00:30 is 43230 seconds, so
    // the fraction is 43230 / 86400, about 0.50035. The date 2024-02-29 lies 59 days later, hence
    // the 45351 below.
    const double noonAnd30s = 45292.0 + (12 * 3600 + 30) / 86400.0;  // 2024-01-01 12:00:30
    // The value tested is 08:00:00.400. Dropping its milliseconds toward 1970 moves a time before
    // 1970 forward, so the number is that of 08:00:01, while the text keeps .400.
    const double before1970 = DateTimeToDayNumber(QDateTime(QDate(1960, 6, 15), QTime(8, 0, 1)));
    // Texts and numbers part ways in several cases: 12:00:30.700 keeps its milliseconds in the
    // text while the number stops at 12:00:30. A NUL inside "2.5" is dropped from the text and
    // does not hide the number. A QDate without a time gives a text without one. NaN is still
    // written as a number, with the text "NAN". An invalid date gives marker 4 and an empty text.
    const std::vector<ValueBytesCase> cases = {
        {"float", TTlyFieldType::tftFloat, 1.5,
         QByteArray::fromHex("06000000000000f83f") + FormatGeneralNumber(1.5, sep).toUtf8() +
             QByteArray(1, '\0')},
        {"float from number text", TTlyFieldType::tftFloat, QStringLiteral("2.25"),
         QByteArray(1, 6) + DoubleBytes(2.25) + "2.25" + QByteArray(1, '\0')},
        {"float from other text", TTlyFieldType::tftFloat, QStringLiteral("abc"),
         QByteArray::fromHex("0461626300")},
        {"float null", TTlyFieldType::tftFloat, QVariant::fromValue(nullptr),
         QByteArray::fromHex("0400")},
        {"string of a number", TTlyFieldType::tftString, 42, QByteArray::fromHex("04343200")},
        {"date drops the fraction of a second", TTlyFieldType::tftDate,
         QDateTime(QDate(2024, 1, 1), QTime(12, 0, 30, 700)),
         QByteArray(1, 6) + DoubleBytes(noonAnd30s) + "2024-01-01 12:00:30.700" +
             QByteArray(1, '\0')},
        {"date before 1970 cut toward 1970", TTlyFieldType::tftDate,
         QDateTime(QDate(1960, 6, 15), QTime(8, 0, 0, 400)),
         QByteArray(1, 6) + DoubleBytes(before1970) + "1960-06-15 08:00:00.400" +
             QByteArray(1, '\0')},
        {"date from other text", TTlyFieldType::tftDate, QStringLiteral("soon"),
         QByteArray::fromHex("04736f6f6e00")},
        {"float with more digits than shown", TTlyFieldType::tftFloat, -1234.56789012345678,
         QByteArray(1, 6) + DoubleBytes(-1234.56789012345678) +
             FormatGeneralNumber(-1234.56789012345678, sep).toUtf8() + QByteArray(1, '\0')},
        {"float not a number", TTlyFieldType::tftFloat, std::nan(""),
         QByteArray(1, 6) + DoubleBytes(std::nan("")) + "NAN" + QByteArray(1, '\0')},
        {"float from number text holding a NUL", TTlyFieldType::tftFloat,
         QStringLiteral("2.5") + QChar(0),
         QByteArray(1, 6) + DoubleBytes(2.5) + "2.5" + QByteArray(1, '\0')},
        {"text of ASCII", TTlyFieldType::tftString, QStringLiteral("plain ~text~ 7"),
         QByteArray("\x04plain ~text~ 7", 15) + QByteArray(1, '\0')},
        {"text beyond ASCII", TTlyFieldType::tftString,
         QString::fromUtf8("Z\u00fcrich \u20ac \U0001D11E"),
         QByteArray::fromHex("045ac3bc7269636820e282ac20f09d849e00")},
        {"text of Latin-1 letters", TTlyFieldType::tftString, QString::fromUtf8("Gr\u00fc\u00dfe"),
         QByteArray::fromHex("044772c3bcc39f6500")},
        {"empty text", TTlyFieldType::tftString, QString(""), QByteArray::fromHex("0400")},
        {"text column holding a number", TTlyFieldType::tftString, 0.1 + 0.2,
         QByteArray(1, 4) + FormatGeneralNumber(0.3, sep).toUtf8() + QByteArray(1, '\0')},
        {"date of whole seconds", TTlyFieldType::tftDate,
         QDateTime(QDate(2024, 1, 1), QTime(12, 0, 30)),
         QByteArray(1, 6) + DoubleBytes(noonAnd30s) + "2024-01-01 12:00:30" + QByteArray(1, '\0')},
        {"date without time of day", TTlyFieldType::tftDate, QDate(2024, 2, 29),
         QByteArray(1, 6) + DoubleBytes(45351.0) + "2024-02-29" + QByteArray(1, '\0')},
        {"date at the last millisecond of a day", TTlyFieldType::tftDate,
         QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)),
         QByteArray(1, 6) +
             DoubleBytes(DateTimeToDayNumber(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)))) +
             "1999-12-31 23:59:59.999" + QByteArray(1, '\0')},
        {"date beyond the year 9999", TTlyFieldType::tftDate,
         QDateTime(QDate(12000, 1, 1), QTime(1, 2, 3)),
         QByteArray(1, 6) +
             DoubleBytes(DateTimeToDayNumber(QDateTime(QDate(12000, 1, 1), QTime(1, 2, 3)))) +
             QDateTime(QDate(12000, 1, 1), QTime(1, 2, 3)).toString(Qt::ISODateWithMs).toUtf8() +
             QByteArray(1, '\0')},
        {"invalid date", TTlyFieldType::tftDate, QDateTime(), QByteArray::fromHex("0400")},
    };
    for (const ValueBytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCapture capture;
        TQVXFile qvx;
        qvx.WriteStream = true;
        qvx.SetOnWriteToStream(capture.Handler());
        StartTable(qvx, {{QStringLiteral("V"), c.type}});
        qvx.WriteHeader();
        qvx.AssignFieldValue(0, c.value);
        qvx.WriteRecord();
        qvx.FinishWriting();
        // A single record stays below 2048, so the header and the chunk from FinishWriting are all
        // there is.
        ASSERT_EQ(capture.chunks.size(), 2u);
        // The hexadecimal form shows the differing byte when a case fails; the raw bytes hold NULs
        // and would print badly.
        EXPECT_EQ(capture.chunks[1].toHex(' '), c.expected.toHex(' '));
    }
}

// Date texts written for days across the calendar, the ends of months, of
// leap and century years, and years outside 1 to 9999, against the texts of
// QDateTime itself.
TEST(QvxWrite, DateTextsAcrossTheCalendar) {
    std::vector<QDateTime> dates;
    // The years include century years without a leap day, such as 1900 and 2100, and ones with it,
    // such as 400 and 2000, as well as both ends of the four-digit range.
    for (int year : {1,    2,    3,    4,    99,   100,  101,  399,  400,  401,  1582, 1600,
                     1700, 1752, 1899, 1900, 1970, 2000, 2024, 2100, 2400, 9998, 9999}) {
        for (const QDate& date : {QDate(year, 1, 1), QDate(year, 2, 28), QDate(year, 2, 29),
                                  QDate(year, 3, 1), QDate(year, 12, 31)}) {
            // 29 February does not exist in most of these years; QDate is invalid then and the day
            // is left out.
            if (date.isValid()) {
                dates.emplace_back(date, QTime(23, 59, 59));
            }
        }
    }
    // A step of 37 days is longer than any month, so the day of the month keeps shifting. From
    // year 1 to 9999 it gives about 98,700 dates.
    for (QDate date(1, 1, 1); date.year() < 9999; date = date.addDays(37)) {
        dates.emplace_back(date, QTime(1, 2, 3));
    }
    // One day on each side of the range. QDate has no year 0, so the last day of year -1 is the
    // day before 0001-01-01.
    const std::vector<QDateTime> outside = {QDateTime(QDate(-1, 12, 31), QTime(12, 0)),
                                            QDateTime(QDate(10000, 1, 1), QTime(0, 0, 1))};
    dates.insert(dates.end(), outside.begin(), outside.end());

    StreamCapture capture;
    TQVXFile qvx;
    qvx.WriteStream = true;
    qvx.SetOnWriteToStream(capture.Handler());
    StartTable(qvx, {{QStringLiteral("When"), TTlyFieldType::tftDate}});
    qvx.WriteHeader();
    QByteArray expected;
    for (const QDateTime& dt : dates) {
        qvx.AssignFieldValue(0, dt);
        qvx.WriteRecord();
        // Years of four digits are written with a blank between date and time. Outside them the
        // writer falls back to whatever QDateTime gives as ISO text.
        const bool inRange = dt.date().year() >= 1 && dt.date().year() <= 9999;
        const QString text = inRange ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                     : dt.toString(Qt::ISODateWithMs);
        expected += QByteArray(1, 6) + DoubleBytes(DateTimeToDayNumber(dt)) + text.toUtf8() +
                    QByteArray(1, '\0');
    }
    qvx.FinishWriting();
    // This many records fill a good number of chunks. They are joined below because the places
    // where they split do not matter here.
    ASSERT_GE(capture.chunks.size(), 2u);
    QByteArray written;
    for (size_t i = 1; i < capture.chunks.size(); ++i) {
        written += capture.chunks[i];
    }
    // A record here takes 1 + 8 + 19 + 1 = 29 bytes, nearly three megabytes in total. A wrong
    // length ends the test before arrays of that size are compared and printed.
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(written, expected);
    // Makes sure that the loops above really built the list and the comparison did not run over a
    // few dates.
    EXPECT_GT(dates.size(), 98000u);
}

// Texts of every length up to past 32 bytes, plain and holding a NUL at the
// start, in the middle or at the end: each written whole, the NUL dropped.
TEST(QvxWrite, TextsOfEveryShortLengthWithAndWithoutNul) {
    // At 52 letters this is longer than the longest text taken from it, so left returns exactly
    // the length asked for.
    const QByteArray letters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    std::vector<std::pair<QString, QByteArray>> cases;
    for (qsizetype length = 0; length <= 41; ++length) {
        const QByteArray plain = letters.left(length);
        cases.emplace_back(QString::fromLatin1(plain), plain);
        // For length 5 the NUL goes in at 0, 2 and 5, that is before the first letter, in the
        // middle and after the last. For length 0 the three places are the same.
        for (qsizetype at : {qsizetype(0), length / 2, length}) {
            QByteArray withNul = plain;
            withNul.insert(at, '\0');
            // The NUL stays in the QString because the conversion goes by the size of the array.
            // The expected bytes are those of the text without it.
            cases.emplace_back(QString::fromLatin1(withNul), plain);
        }
    }
    StreamCapture capture;
    TQVXFile qvx;
    qvx.WriteStream = true;
    qvx.SetOnWriteToStream(capture.Handler());
    // The second column shows whether the first value ended where it should: a stray or missing
    // byte would shift the marker and the text that follow.
    StartTable(qvx, {{QStringLiteral("Text"), TTlyFieldType::tftString},
                     {QStringLiteral("After"), TTlyFieldType::tftString}});
    qvx.WriteHeader();
    QByteArray expected;
    for (const auto& c : cases) {
        qvx.AssignFieldValue(0, c.first);
        qvx.AssignFieldValue(1, QStringLiteral("after"));
        qvx.WriteRecord();
        // The literal is split after the marker because "a" is a hexadecimal digit: joined, the
        // escape would run on into "af".
        expected += '\x04' + c.second + '\0' +
                    QByteArray(
                        "\x04"
                        "after") +
                    '\0';
    }
    qvx.FinishWriting();
    // There are 42 lengths with four texts each, 168 records, so they fit in one chunk after the
    // header.
    ASSERT_EQ(capture.chunks.size(), 2u);
    EXPECT_EQ(capture.chunks[1].toHex(' '), expected.toHex(' '));
}

// The records that a one-column stream writes for the values, one each.
QByteArray WrittenValues(TTlyFieldType type, const std::vector<QVariant>& values,
                         bool textAgain = false) {
    // A new writer for each call, so nothing assigned in one call can show up in the bytes of the
    // next.
    StreamCapture capture;
    TQVXFile qvx;
    qvx.WriteStream = true;
    qvx.SetOnWriteToStream(capture.Handler());
    StartTable(qvx, {{QStringLiteral("V"), type}});
    qvx.WriteHeader();
    for (const QVariant& value : values) {
        qvx.AssignFieldValue(0, value);
        if (textAgain) {
            // The text set once more through the general conversion.
            qvx.AssignFieldValue2(0, value.toString());
        }
        qvx.WriteRecord();
    }
    qvx.FinishWriting();
    QByteArray written;
    // The header chunk is left out and the rest joined, as callers may pass more than 2048 values.
    for (size_t i = 1; i < capture.chunks.size(); ++i) {
        written += capture.chunks[i];
    }
    return written;
}

// Works on the converted bytes, because in UTF-8 a zero byte stands for the NUL character alone
// and never occurs inside a longer sequence.
QByteArray WithoutNul(QByteArray bytes) {
    return bytes.replace(QByteArray(1, '\0'), QByteArray());
}

// Texts of every length up to past 32 units with one character beyond ASCII
// at every place (two-byte, three-byte, above 0x7FFF, a surrogate pair), alone
// and beside a NUL: each gives the bytes of the general UTF-8 conversion, the
// NUL dropped, and the same bytes as the text set through AssignFieldValue2.
TEST(QvxWrite, TextsBeyondAsciiAtEveryPlace) {
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // These lie at the borders of the conversion: 0x80 and 0x7FF are the first and last characters
    // of two bytes, 0xFF and 0x100 the edge of Latin-1, and 0x8000 is negative as a signed 16-bit
    // unit. The last one takes two units, so it makes its text one unit longer.
    const std::vector<QString> others = {
        QString(QChar(0x80)),   QString(QChar(0xE9)),   QString(QChar(0xFF)),
        QString(QChar(0x100)),  QString(QChar(0x7FF)),  QString(QChar(0x4E2D)),
        QString(QChar(0x8000)), QString(QChar(0xFFFD)), QString::fromUtf8("\U0001F600")};
    std::vector<QVariant> values;
    QByteArray expected;
    // The lengths 1 to 41 have 861 places in total; with nine characters and two texts for each,
    // that makes 15,498 values.
    for (qsizetype length = 1; length <= 41; ++length) {
        for (qsizetype at = 0; at < length; ++at) {
            for (const QString& other : others) {
                QString text = letters.left(length);
                text.replace(at, 1, other);
                values.emplace_back(text);
                expected += '\x04' + text.toUtf8() + '\0';
                QString withNul = text;
                // The NUL goes to the end farther from the character. With length 5, place 4 puts
                // it at 0 and place 1 puts it at 5. With length 1 and the surrogate pair, index 1
                // falls between the two halves.
                withNul.insert(length - at - 1 < at ? 0 : length, QChar(0));
                values.emplace_back(withNul);
                // Converted with the NUL still in place and stripped afterwards: a pair that the
                // NUL has split must give the bytes of two single halves, not those of the whole
                // character.
                expected += '\x04' + WithoutNul(withNul.toUtf8()) + '\0';
            }
        }
    }
    const QByteArray written = WrittenValues(TTlyFieldType::tftString, values);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(written, expected);
    // The second run replaces each text through AssignFieldValue2 before the record is written, so
    // both ways of setting a text must agree byte for byte.
    EXPECT_EQ(WrittenValues(TTlyFieldType::tftString, values, true), written);
}

// Null variants of each kind of value, after a value of the same kind and
// before it again, and empty texts: no number and an empty text, and
// FieldValue as null as the value assigned.
TEST(QvxWrite, NullsAndEmptiesOfEachKind) {
    const QDateTime noon(QDate(2024, 1, 1), QTime(12, 0, 30));
    const double noonNumber = DateTimeToDayNumber(noon);
    const QByteArray empty = QByteArray::fromHex("0400");
    // A variant built from a type alone is null but still knows its type. Nulls, invalid variants
    // and empty texts end up as the same two bytes, 04 00, in text, number and date columns, so a
    // reader of the file cannot tell them apart.
    const std::vector<ValueBytesCase> cases = {
        {"text", TTlyFieldType::tftString, QStringLiteral("abc"),
         QByteArray::fromHex("0461626300")},
        {"null text", TTlyFieldType::tftString, QVariant(QMetaType::fromType<QString>()), empty},
        {"empty text", TTlyFieldType::tftString, QString(""), empty},
        {"null QString", TTlyFieldType::tftString, QString(), empty},
        {"invalid variant", TTlyFieldType::tftString, QVariant(), empty},
        {"number", TTlyFieldType::tftFloat, 2.5,
         QByteArray(1, 6) + DoubleBytes(2.5) + "2.5" + QByteArray(1, '\0')},
        {"null number", TTlyFieldType::tftFloat, QVariant(QMetaType::fromType<double>()), empty},
        {"null number in a text column", TTlyFieldType::tftString,
         QVariant(QMetaType::fromType<double>()), empty},
        {"empty text in a number column", TTlyFieldType::tftFloat, QString(""), empty},
        {"date", TTlyFieldType::tftDate, noon,
         QByteArray(1, 6) + DoubleBytes(noonNumber) + "2024-01-01 12:00:30" + QByteArray(1, '\0')},
        {"null date", TTlyFieldType::tftDate, QVariant(QMetaType::fromType<QDateTime>()), empty},
        {"invalid variant in a date column", TTlyFieldType::tftDate, QVariant(), empty},
    };
    for (const ValueBytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrittenValues(c.type, {c.value}).toHex(' '), c.expected.toHex(' '));
    }
    // Each null after and before a value of its kind, in one column.
    for (const auto& [type, value, null] :
         std::vector<std::tuple<TTlyFieldType, QVariant, QVariant>>{
             {TTlyFieldType::tftString, QStringLiteral("abc"),
              QVariant(QMetaType::fromType<QString>())},
             {TTlyFieldType::tftFloat, 2.5, QVariant(QMetaType::fromType<double>())},
             {TTlyFieldType::tftDate, noon, QVariant(QMetaType::fromType<QDateTime>())}}) {
        SCOPED_TRACE(value.toString().toStdString());
        const QByteArray one = WrittenValues(type, {value});
        // The null must clear both the number and the text of the value before it, and the value
        // after a null must come out complete again. With 2.5 that is its 13 bytes, then 04 00,
        // and the same once more.
        EXPECT_EQ(WrittenValues(type, {value, null, value, null}).toHex(' '),
                  (one + empty + one + empty).toHex(' '));
        // Assigning needs neither a header nor a target, so this writer is never started.
        TQVXFile qvx;
        StartTable(qvx, {{QStringLiteral("V"), type}});
        for (const QVariant& v : {value, null, value, null, value}) {
            qvx.AssignFieldValue(0, v);
            // The null state and the type are checked apart from the value, because comparing
            // variants converts between number types and would take an integer 2 for a real 2.0.
            EXPECT_EQ(qvx.Fields[0].FieldValue.isNull(), v.isNull());
            EXPECT_EQ(qvx.Fields[0].FieldValue.metaType(), v.metaType());
            EXPECT_EQ(qvx.Fields[0].FieldValue, v);
        }
    }
}

// Numbers whose texts have every length from 1 to 22 characters: the
// general number text and the value's own 8 bytes.
TEST(QvxWrite, NumbersOfEveryTextLength) {
    const QChar sep = SystemDecimalSeparator();
    // Zero with both signs, the limits of the double range, and numbers on both sides of where the
    // text changes to an exponent. The longest form has a sign, sixteen characters of digits and
    // point, and a signed three-digit exponent, as in -1.23456789012345e-100: 1 + 16 + 5 = 22.
    std::vector<double> numbers = {0.0,
                                   -0.0,
                                   DBL_MAX,
                                   -DBL_MAX,
                                   DBL_MIN,
                                   5e-324,
                                   1e15,
                                   999999999999999.4,
                                   123456789012345678.0,
                                   -1.23456789012345e-100,
                                   1.23456789012345e100,
                                   -1.23456789012345e100,
                                   0.1 + 0.2,
                                   -1234567.8901234,
                                   0.00001,
                                   -0.000012345678901234,
                                   1.2345678901234e-5,
                                   -1.234567890123e-50,
                                   -12345678.9012345,
                                   -1.2345678901234e-7,
                                   1.2345678901234e-7,
                                   1.234567890123e-300};
    // Grows to 1, 12, 123 and so on up to 123456789012345, which a double still holds exactly. The
    // negative adds a sign, and the divisions by 100 and 1000 add a decimal sign at different
    // places.
    double whole = 0;
    for (int digits = 1; digits <= 15; ++digits) {
        whole = whole * 10 + digits % 10;
        numbers.insert(numbers.end(), {whole, -whole, whole / 100, -whole / 1000});
    }
    std::vector<QVariant> values;
    QByteArray expected;
    std::set<qsizetype> lengths;
    for (double number : numbers) {
        const QByteArray text = FormatGeneralNumber(number, sep).toUtf8();
        lengths.insert(text.size());
        values.emplace_back(number);
        expected += QByteArray(1, 6) + DoubleBytes(number) + text + '\0';
    }
    // Checks the list itself: if a change to the numbers leaves a length without a text, the test
    // says so instead of quietly covering less.
    for (qsizetype length = 1; length <= 22; ++length) {
        EXPECT_TRUE(lengths.count(length)) << length;
    }
    EXPECT_EQ(WrittenValues(TTlyFieldType::tftFloat, values).toHex(' ').toStdString(),
              expected.toHex(' ').toStdString());
}

// Local date-times around the changes of daylight saving time in Berlin (a
// time of day that the spring change skips, one that the autumn change
// repeats), with and without milliseconds: the date and time of day the
// value holds, and its day number cut to whole seconds.
TEST(QvxWrite, DatesAroundDaylightSavingChangesInBerlin) {
    // Set before the first QDateTime is made, because local times are resolved in the zone in
    // force at that moment.
    const test::ScopedEnv zone("TZ", QStringLiteral("Europe/Berlin"));
    std::vector<QVariant> values;
    QByteArray expected;
    // The first day is the spring change of 2024; the other two are autumn changes, from 03:00
    // back to 02:00.
    for (const QDate& day : {QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(1996, 10, 27)}) {
        // The times from 02:00 to 02:59:59 do not exist on the spring day and occur twice on the
        // autumn days. Those just before and after show that the neighbouring hours are not
        // shifted.
        for (const QTime& time :
             {QTime(0, 0), QTime(1, 59, 59, 999), QTime(2, 0), QTime(2, 30, 0, 5), QTime(2, 59, 59),
              QTime(3, 0), QTime(3, 0, 0, 1), QTime(23, 59, 59, 999)}) {
            const QDateTime dt(day, time);
            values.emplace_back(dt);
            // Read back from the date-time and not taken from the loop, since QDateTime may move a
            // time that the clock skips. The expected text follows what the value reports.
            const QTime held = dt.time();
            // The number is worked out from the plain date and this time of day, so the offset of
            // the zone plays no part: 01:59:59.999 gives the number of 01:59:59.
            const QTime whole(held.hour(), held.minute(), held.second());
            QString text = dt.date().toString(QStringLiteral("yyyy-MM-dd ")) +
                           held.toString(QStringLiteral("HH:mm:ss"));
            // Milliseconds appear in the text when they are not zero: 02:30:00.005 ends in ".005",
            // while 02:00 ends at its seconds.
            if (held.msec() != 0) {
                text += held.toString(QStringLiteral(".zzz"));
            }
            // A time that the clock skips is no valid date-time: its text alone.
            expected += dt.isValid()
                            ? QByteArray(1, 6) + DoubleBytes(DateTimeToDayNumber(dt.date(), whole))
                            : QByteArray(1, 4);
            expected += text.toUtf8() + '\0';
        }
    }
    EXPECT_EQ(WrittenValues(TTlyFieldType::tftDate, values).toHex(' ').toStdString(),
              expected.toHex(' ').toStdString());
}

// The number follows the column's type at the time the record is written,
// also when the type changed after the value was assigned.
TEST(QvxWrite, ColumnTypeChangedAfterAssigningDecidesTheNumber) {
    StreamCapture capture;
    TQVXFile qvx;
    qvx.WriteStream = true;
    qvx.SetOnWriteToStream(capture.Handler());
    StartTable(qvx, {{QStringLiteral("A"), TTlyFieldType::tftString},
                     {QStringLiteral("B"), TTlyFieldType::tftFloat},
                     {QStringLiteral("C"), TTlyFieldType::tftString}});
    qvx.WriteHeader();
    qvx.AssignFieldValue(0, QStringLiteral("2.5"));
    qvx.AssignFieldValue(1, 4.0);
    qvx.AssignFieldValue(2, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    // The types change between assigning and WriteRecord. A gains a number from its text "2.5", B
    // loses the number 4 and keeps its text, and C becomes a date.
    qvx.Fields[0].ValFieldType = TTlyFieldType::tftFloat;
    qvx.Fields[1].ValFieldType = TTlyFieldType::tftString;
    qvx.Fields[2].ValFieldType = TTlyFieldType::tftDate;
    qvx.WriteRecord();
    qvx.FinishWriting();
    ASSERT_EQ(capture.chunks.size(), 2u);
    // A and C start with marker 6 and their numbers, 2.5 and 45292, and B with marker 4. The text
    // of C still shows 00:00:00, since it was assigned as a date-time and not as a plain date.
    EXPECT_EQ(capture.chunks[1].toHex(' '),
              (QByteArray(1, 6) + DoubleBytes(2.5) + "2.5" + QByteArray(1, 0) + QByteArray(1, 4) +
               FormatGeneralNumber(4.0, SystemDecimalSeparator()).toUtf8() + QByteArray(1, 0) +
               QByteArray(1, 6) + DoubleBytes(45292.0) + "2024-01-01 00:00:00" + QByteArray(1, 0))
                  .toHex(' '));
}

// FieldValue is the last value assigned, whatever came before it: null
// values, values of the same type and of other types.
TEST(QvxWrite, FieldValueIsTheLastValueAssigned) {
    TQVXFile qvx;
    StartTable(qvx, {{QStringLiteral("V"), TTlyFieldType::tftString}});
    // The order is what matters here: each value meets the leftovers of the one before it. A null
    // follows a text, a null of another type follows a null, a number gives way to an invalid
    // variant, and an invalid date stands between two valid ones.
    const std::vector<QVariant> values = {
        QVariant(QMetaType::fromType<QString>()),
        QStringLiteral("x"),
        QStringLiteral("y"),
        QVariant(QMetaType::fromType<QString>()),
        QVariant(QMetaType::fromType<double>()),
        2.5,
        -0.0,
        QVariant(),
        QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)),
        QDateTime(),
        QDateTime(QDate(1999, 1, 2), QTime(3, 4, 5)),
        QVariant::fromValue(nullptr),
        QStringLiteral("z"),
    };
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        qvx.AssignFieldValue(0, values[i]);
        const QVariant& stored = qvx.Fields[0].FieldValue;
        // Checked apart from the value, since a null text and an empty text compare as equal, and
        // so do numbers of different types.
        EXPECT_EQ(stored.metaType(), values[i].metaType());
        EXPECT_EQ(stored.isNull(), values[i].isNull());
        EXPECT_EQ(stored, values[i]);
    }
}

// The number stays that of the assigned value while the text is replaced, so the record carries
// 3.0 with the text "drei". AssignFieldValue has to come first because it sets the text too.
TEST(QvxWrite, AssignFieldValue2SetsOnlyTheText) {
    StreamCapture capture;
    TQVXFile qvx;
    qvx.WriteStream = true;
    qvx.SetOnWriteToStream(capture.Handler());
    StartTable(qvx, {{QStringLiteral("V"), TTlyFieldType::tftFloat}});
    qvx.WriteHeader();
    qvx.AssignFieldValue(0, 3.0);
    qvx.AssignFieldValue2(0, QStringLiteral("drei"));
    EXPECT_EQ(qvx.Fields[0].FieldValue, QVariant(3.0));
    qvx.WriteRecord();
    qvx.FinishWriting();
    ASSERT_EQ(capture.chunks.size(), 2u);
    EXPECT_EQ(capture.chunks[1], QByteArray(1, 6) + DoubleBytes(3.0) + "drei" + QByteArray(1, 0));
}

TEST(QvxWrite, HeaderTextAndDefaults) {
    // In place before the writer is made, so that the creation time in the header is known.
    ClockGuard clock(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)));
    TQVXFile qvx;
    EXPECT_EQ(qvx.MajorVersion, QStringLiteral("1"));
    EXPECT_EQ(qvx.MinorVersion, QStringLiteral("0"));
    EXPECT_TRUE(qvx.UsesSeparatorByte);
    EXPECT_EQ(qvx.BlockSize, 0);
    EXPECT_FALSE(qvx.WriteStream);
    qvx.SetNumberOfFields(1);
    // The defaults of a new column are checked here, before SetDualType changes its type. The
    // reference stays usable because the number of columns does not change afterwards.
    const TQwField& field = qvx.Fields[0];
    EXPECT_EQ(field.FieldType, TqvFieldType::qvQVX_TEXT);
    EXPECT_EQ(field.Extent, TqvFieldExtent::qvQVX_COUNTED);
    EXPECT_EQ(field.ByteWidth, 2);
    EXPECT_EQ(field.CodePage, 65001);
    // These are the markers that start a value with number and text (6) and one with text alone
    // (4).
    EXPECT_EQ(field.FNumericMarker, 6);
    EXPECT_EQ(field.FTextMarker, 4);

    qvx.SetDualType(true);
    qvx.Fields[0].FType = TqvFieldAttrType::qvFAT_INTERVAL;
    qvx.Fields[0].FieldName = QStringLiteral("Span");
    const QString header = qvx.GetXmlHeader();
    // The lines end in CR LF, so splitting leaves an empty piece after the last one; it is counted
    // in the size and checked at the end.
    const QStringList lines = header.split(QStringLiteral("\r\n"));
    // Eleven lines around one 19-line column block, "" after the last CR LF.
    ASSERT_EQ(lines.size(), 11 + 19 + 1);
    EXPECT_EQ(lines[0],
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    EXPECT_EQ(lines[4], QStringLiteral("<CreateUtcTime>2023-12-31 23:59:58</CreateUtcTime>"));
    EXPECT_EQ(lines[10], QStringLiteral("<FieldName>Span</FieldName>"));
    // Two lines are named Type. This one is the storage of the column, set by SetDualType; the one
    // at index 19 belongs to its format and comes from FType.
    EXPECT_EQ(lines[11], QStringLiteral("<Type>QVX_QV_DUAL</Type>"));
    EXPECT_EQ(lines[19], QStringLiteral("<Type>INTERVAL</Type>"));
    EXPECT_EQ(lines[26], QStringLiteral("<BigEndian>true</BigEndian>"));
    EXPECT_EQ(lines.last(), QString());
}

TEST(QvxWrite, HeaderDescribesDualValuesWhateverDualTypeSays) {
    StreamCapture capture;
    TQVXFile qvx;
    qvx.WriteStream = true;
    qvx.SetOnWriteToStream(capture.Handler());
    qvx.SetNumberOfFields(1);  // DualType left false: columns say counted text
    qvx.Fields[0].ValFieldType = TTlyFieldType::tftString;
    qvx.WriteHeader();
    qvx.AssignFieldValue(0, QStringLiteral("x"));
    qvx.WriteRecord();
    qvx.FinishWriting();
    // The value is written with a marker although the column is described as counted text. A
    // header that repeated that description would make a reader take the marker 04 for a length,
    // so the header must say dual.
    ASSERT_EQ(capture.chunks.size(), 2u);
    const QString header = QString::fromUtf8(capture.chunks[0]);
    EXPECT_TRUE(header.contains(QStringLiteral("<Type>QVX_QV_DUAL</Type>")));
    EXPECT_TRUE(header.contains(QStringLiteral("<Extent>QVX_QV_SPECIAL</Extent>")));
    EXPECT_EQ(capture.chunks[1], QByteArray("\x04x\x00", 3));
}

TEST(QvxWrite, FailedOrUnfinishedWriteKeepsTheExistingFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("keep.qvx"));
    {
        // The file must be closed before the writer runs, which the end of this block does.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous contents");
    }
    {
        // The block destroys the writer before the folder is checked, so whatever its destructor
        // does to the unfinished output has happened by then.
        TQVXFile qvx;
        qvx.FileName = path;
        StartTable(qvx, {{QStringLiteral("A"), TTlyFieldType::tftString}});
        qvx.WriteHeader();
        qvx.AssignFieldValue(0, QStringLiteral("new"));
        qvx.WriteRecord();
        // The table has one column, so index 5 is out of range and must raise instead of touching
        // memory past Fields.
        EXPECT_THROW(qvx.AssignFieldValue(5, QStringLiteral("no such column")), TlyError);
        // Freed without FinishWriting, as after an error.
    }
    EXPECT_EQ(ReadAll(path), QByteArray("previous contents"));
    // The unfinished output must be gone as well: apart from the old file nothing may be left in
    // the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.qvx")});

    TQVXFile missingFolder;
    missingFolder.FileName = dir.filePath(QStringLiteral("no/such/folder/x.qvx"));
    missingFolder.SetNumberOfFields(1);
    // A target that cannot be opened is reported by WriteHeader already, before any record has
    // been assigned.
    EXPECT_THROW(missingFolder.WriteHeader(), TlyError);
}

// Reads every record of a QVX file: the text of each value.
std::vector<QStringList> ReadRecords(const QString& path) {
    TQVXFile reader;
    reader.FileName = path;
    reader.ReadHeader();
    std::vector<QStringList> records;
    // One row serves all calls, since the texts are copied out before the next read replaces them.
    // Reading stops at the first false; an error goes on to the caller.
    TTrValues row;
    while (reader.ReadRecord(row)) {
        QStringList texts;
        for (const TTrValue& value : row) {
            texts.append(value.StrValue);
        }
        records.push_back(texts);
    }
    return records;
}

// Text from a database may hold NUL characters; the value ends at the
// terminator only, and the rest of the file reads as written.
TEST(QvxWrite, TextHoldingNulIsWrittenWithoutIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("nul.qvx"));
    // Written as it is, the first text would end after "a", and "nb" would be read as the start of
    // the next value. A text of NULs alone comes back empty, and "plain" shows that others are
    // unchanged.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("a") + QChar(0) + QStringLiteral("nb"), QStringLiteral("anb")},
        {QString(QChar(0)), QString()},
        {QString(QChar(0)) + QStringLiteral("x") + QChar(0) + QChar(0), QStringLiteral("x")},
        {QStringLiteral("plain"), QStringLiteral("plain")},
    };
    {
        TQVXFile qvx;
        qvx.FileName = path;
        StartTable(qvx, {{QStringLiteral("Text"), TTlyFieldType::tftString},
                         {QStringLiteral("After"), TTlyFieldType::tftString}});
        qvx.WriteHeader();
        for (const auto& c : cases) {
            qvx.AssignFieldValue(0, c.first);
            // The same text in each row, so a value that ended too early or too late shows up as a
            // wrong second column.
            qvx.AssignFieldValue(1, QStringLiteral("after"));
            qvx.WriteRecord();
        }
        qvx.FinishWriting();
    }
    std::vector<QStringList> expected;
    for (const auto& c : cases) {
        expected.push_back({c.second, QStringLiteral("after")});
    }
    EXPECT_EQ(ReadRecords(path), expected);
}

// The chunks of a stream, saved one after the other, are a QVX file whose
// header tells a reader that no separator bytes follow.
TEST(QvxWrite, StreamOutputSavedAsAFileReadsBack) {
    StreamCapture capture;
    TQVXFile qvx;
    qvx.WriteStream = true;
    qvx.SetOnWriteToStream(capture.Handler());
    StartTable(qvx, {{QStringLiteral("Name"), TTlyFieldType::tftString},
                     {QStringLiteral("Amount"), TTlyFieldType::tftFloat}});
    qvx.WriteHeader();
    // Whole amounts, so that QString::number gives the same text as the writer in any locale.
    const std::vector<std::pair<QString, double>> rows = {
        {QStringLiteral("first"), 1}, {QStringLiteral("second"), 2}, {QStringLiteral("third"), 3}};
    for (const auto& r : rows) {
        qvx.AssignFieldValue(0, r.first);
        qvx.AssignFieldValue(1, r.second);
        qvx.WriteRecord();
    }
    qvx.FinishWriting();
    // The function is called on the spot and joins the chunks with the header first. Without
    // chunks the result is empty, and the check for the header element below fails.
    const QByteArray bytes = capture.chunks.empty() ? QByteArray() : [&] {
        QByteArray all;
        for (const QByteArray& chunk : capture.chunks) {
            all += chunk;
        }
        return all;
    }();
    // The writer's own flag is left at its default, yet the header must say false; otherwise a
    // reader would look for separator bytes that the stream does not hold.
    EXPECT_TRUE(bytes.contains("<UsesSeparatorByte>false</UsesSeparatorByte>"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("stream.qvx"));
    {
        // The block closes the file, so the bytes are complete on disk before ReadRecords opens
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    std::vector<QStringList> expected;
    for (const auto& r : rows) {
        expected.push_back({r.first, QString::number(r.second)});
    }
    EXPECT_EQ(ReadRecords(path), expected);
}

}  // namespace
}  // namespace tly
