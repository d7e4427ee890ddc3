// Reading QVX files: every storage kind, header parsing, and damaged input.
#include "QvxLib.h"
#include "TlyError.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly {
namespace {

// Runs TQVXFile as a reader over corpus files, a file it has just written itself, and small files
// built in memory. A test sets FileName, calls ReadHeader, then calls ReadRecord until it returns
// false or raises TlyError; column descriptions land in Fields and values in the caller's row as
// StrValue texts. HeaderWith gives header text that goes straight to SetXmlHeader, without a file.
// OneColumnFile puts chosen bytes right after the header's NUL, so damaged values reach the record
// reader behind a header that parses.
const QString kCorpus = QStringLiteral(CONNECTORS_TEST_DATA "/qvx-corpus");

// The ASSERT macros need a void function, and a failure leaves this helper but not the calling
// test. The file is closed on return, so the bytes are on disk before a reader opens the path.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A function that returns a value cannot use ASSERT, so a file that does not open is recorded as a
// failure and gives an empty array.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The reader writes real numbers with the decimal sign of the system locale: "1.5" is expected as
// "1,5" where that sign is a comma.
QString Decimal(const char* text) {
    return QString::fromLatin1(text).replace(QLatin1Char('.'),
                                             QLocale::system().decimalPoint().at(0));
}

// The fixture holds one record with one column per storage kind. The position in the expected list
// is the column index, so a new kind must take the same place in both.
TEST(QvxRead, EveryStorageKindOfTheFixture) {
    TQVXFile qvx;
    qvx.FileName = kCorpus + QStringLiteral("/all-kinds.qvx");
    qvx.ReadHeader();
    EXPECT_EQ(qvx.TableName, QStringLiteral("AllKinds"));
    // The real numbers go through Decimal, while the packed decimal "bcd" is expected with a dot
    // in any locale. QString() compares equal to an empty text, so this list does not tell a null
    // from an empty value.
    const std::vector<std::pair<const char*, QString>> expected = {
        {"si1", QStringLiteral("-2")},
        {"si2", QStringLiteral("-300")},
        {"si4", QStringLiteral("-70000")},
        {"si8", QStringLiteral("-5000000000")},
        {"ui1", QStringLiteral("255")},
        {"ui2", QStringLiteral("65535")},
        {"ui4", QStringLiteral("4294967295")},
        {"ui8", QStringLiteral("18446744073709551615")},
        {"r4", Decimal("1.5")},
        {"r8", Decimal("-0.25")},
        {"bcd", QStringLiteral("-123.45")},
        {"c1", QStringLiteral("hi")},
        {"c2", QStringLiteral("h\u00e9llo")},
        {"c4", QStringLiteral("four")},
        {"c8", QStringLiteral("eight")},
        {"cnull", QString()},
        {"cflag0", QStringLiteral("x")},
        {"zt", QStringLiteral("caf\u00e9")},
        {"d0", QString()},
        {"d2date", QStringLiteral("2024-01-01 12:00:30.500")},
        {"d2num", Decimal("2.5")},
        {"d4", QStringLiteral("txt")},
        {"d6", QStringLiteral("six")},
    };
    // The loop below indexes Fields, row and the expected list with the same i, so a differing
    // size has to end the test here.
    ASSERT_EQ(qvx.Fields.size(), expected.size());
    TTrValues row;  // shorter than Fields: resized
    EXPECT_TRUE(qvx.ReadRecord(row));
    ASSERT_EQ(row.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(qvx.Fields[i].FieldName, QLatin1String(expected[i].first));
        EXPECT_EQ(row[i].StrValue, expected[i].second) << expected[i].first;
    }
    // Index 7 is "ui8". Its value is 2^64 - 1, which a signed 64-bit number cannot hold, so the
    // typed member is checked as well as the text.
    EXPECT_EQ(qvx.Fields[7].QVX_UNSIGNED_INTEGER8, 18446744073709551615ull);
    // The first call finds the end after the single record. The second shows that asking again
    // past the end still returns false and does not raise.
    EXPECT_FALSE(qvx.ReadRecord(row));
    EXPECT_FALSE(qvx.ReadRecord(row));
}

// With no separator bytes there is no mark for the end of the records, so running out of bytes
// exactly between two records has to count as the end and not as a read error.
TEST(QvxRead, FileWithoutSeparatorBytesEndsAtTheEndOfTheFile) {
    TQVXFile qvx;
    qvx.FileName = kCorpus + QStringLiteral("/no-separators.qvx");
    qvx.ReadHeader();
    EXPECT_FALSE(qvx.UsesSeparatorByte);
    std::vector<QStringList> records;
    TTrValues row;
    while (qvx.ReadRecord(row)) {
        records.push_back({row[0].StrValue, row[1].StrValue, row[2].StrValue});
    }
    EXPECT_EQ(records, (std::vector<QStringList>{
                           {QStringLiteral("1"), QStringLiteral("ab"), QStringLiteral("first")},
                           {QStringLiteral("2"), QString(), QStringLiteral("last")}}));
    // Two records were read and a third call found the end, which leaves the number one past the
    // last record.
    EXPECT_EQ(qvx.CurrentRecordNo(), 3);
}

// The texts go in unescaped, so a caller can pass whole field elements. The three-argument form of
// arg replaces in one pass, so a percent sign with a digit inside an inserted text is left alone.
QString HeaderWith(const QString& created, const QString& tableName, const QString& fields) {
    return QStringLiteral(
               "<QvxTableHeader><MajorVersion>2</MajorVersion>"
               "<CreateUtcTime>%1</CreateUtcTime><TableName>%2</TableName>"
               "<UsesSeparatorByte>0</UsesSeparatorByte><BlockSize>7</BlockSize>"
               "<Fields>%3</Fields></QvxTableHeader>")
        .arg(created, tableName, fields);
}

TEST(QvxRead, HeaderElementsParsedOnTheirOwn) {
    // The field holds two Type elements: the outer one must reach FieldType, and the one inside
    // FieldFormat must reach FType. Mixing them up would turn the integer column into a date or
    // lose its format.
    const QString intField = QStringLiteral(
        "<QvxFieldHeader><FieldName>n</FieldName><Type>QVX_SIGNED_INTEGER</Type>"
        "<Extent>QVX_FIX</Extent><ByteWidth>4</ByteWidth><LittleEndian>TRUE</LittleEndian>"
        "<FieldFormat><Type>DATE</Type><nDec>2</nDec><Fmt>a&amp;b</Fmt></FieldFormat>"
        "</QvxFieldHeader>");
    // Type names are matched with their case, so this one is not recognized. The field has no
    // Extent either.
    const QString lowerCaseType = QStringLiteral(
        "<QvxFieldHeader><FieldName>l</FieldName><Type>qvx_signed_integer</Type>"
        "<ByteWidth>x</ByteWidth></QvxFieldHeader>");

    TQVXFile qvx;
    // Taken before parsing, because a date that cannot be read must leave the constructor's value
    // in place.
    const QDateTime constructed = qvx.CreateUtcTime;
    qvx.SetXmlHeader(
        HeaderWith(QStringLiteral("not a date"), QStringLiteral("T1"), intField + lowerCaseType));
    EXPECT_EQ(qvx.MajorVersion, QStringLiteral("2"));
    EXPECT_EQ(qvx.CreateUtcTime, constructed);
    EXPECT_EQ(qvx.TableName, QStringLiteral("T1"));
    EXPECT_FALSE(qvx.UsesSeparatorByte);
    EXPECT_EQ(qvx.BlockSize, 7);
    ASSERT_EQ(qvx.NumberOfFields(), 2);
    const TQwField& n = qvx.Fields[0];
    EXPECT_EQ(n.FieldName, QStringLiteral("n"));
    EXPECT_EQ(n.FieldType, TqvFieldType::qvQVX_SIGNED_INTEGER);
    EXPECT_EQ(n.Extent, TqvFieldExtent::qvQVX_FIX);
    EXPECT_EQ(n.ByteWidth, 4);
    // TRUE in capitals counts as true. BigEndian is absent from this header and must read as
    // false.
    EXPECT_TRUE(n.LittleEndian);
    EXPECT_FALSE(n.BigEndian);
    EXPECT_EQ(n.FType, TqvFieldAttrType::qvFAT_DATE);
    EXPECT_EQ(n.nDec, 2);
    EXPECT_EQ(n.Fmt, QStringLiteral("a&b"));
    const TQwField& l = qvx.Fields[1];
    EXPECT_EQ(l.FieldType, TqvFieldType::qvQVX_TEXT);  // the default, kept
    // The name is kept as it stands in the header even though it matched no known type.
    EXPECT_EQ(l.FTypeName, QStringLiteral("qvx_signed_integer"));
    EXPECT_EQ(l.ByteWidth, 2);  // "x" is no number: the default kept

    // A Fields element with nothing in it still gives one column, which has an empty name and the
    // default type and extent.
    TQVXFile noFieldHeaders;
    noFieldHeaders.SetXmlHeader(
        HeaderWith(QStringLiteral("2024-01-02 03:04:05"), QStringLiteral("T2"), QString()));
    EXPECT_EQ(noFieldHeaders.CreateUtcTime, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    ASSERT_EQ(noFieldHeaders.NumberOfFields(), 1);
    EXPECT_EQ(noFieldHeaders.Fields[0].FieldName, QString());
    EXPECT_EQ(noFieldHeaders.Fields[0].FieldType, TqvFieldType::qvQVX_TEXT);
    EXPECT_EQ(noFieldHeaders.Fields[0].Extent, TqvFieldExtent::qvQVX_COUNTED);
}

// Each text holds characters that would end its own element or start another if the writer put
// them in the header as they are.
TEST(QvxRead, NamesAndValuesWithMarkupRoundTrip) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("markup.qvx"));
    const QString table = QStringLiteral("a<b>&c \"d\" </TableName>");
    // The literal "&amp;" must come back as five characters: escaping once too few or unescaping
    // once too many would turn it into "&". The tab must survive as well.
    const QString name = QStringLiteral("x</FieldName><Type>QVX_BLOB</Type>&amp;\ty");
    const QString value = QStringLiteral("<v>&amp;");
    {
        TQVXFile qvx;
        qvx.FileName = path;
        qvx.TableName = table;
        qvx.SetNumberOfFields(1);
        qvx.Fields[0].FieldName = name;
        qvx.Fields[0].ValFieldType = TTlyFieldType::tftString;
        qvx.SetDualType(true);
        qvx.WriteHeader();
        qvx.AssignFieldValue(0, value);
        qvx.WriteRecord();
        // The file takes its place under FileName here; without this call the reader below would
        // find no finished file.
        qvx.FinishWriting();
    }
    TQVXFile reader;
    reader.FileName = path;
    reader.ReadHeader();
    EXPECT_EQ(reader.TableName, table);
    ASSERT_EQ(reader.NumberOfFields(), 1);
    EXPECT_EQ(reader.Fields[0].FieldName, name);
    EXPECT_EQ(reader.Fields[0].FieldType, TqvFieldType::qvQVX_QV_DUAL);
    TTrValues row;
    EXPECT_TRUE(reader.ReadRecord(row));
    EXPECT_EQ(row[0].StrValue, value);
    // FileXmlHeader must be exactly the bytes before the NUL. The length is counted in UTF-8
    // bytes, since characters beyond ASCII take more bytes than QString units.
    EXPECT_EQ(reader.FileXmlHeader.toUtf8() + QByteArray(1, '\0'),
              ReadAll(path).left(reader.FileXmlHeader.toUtf8().size() + 1));
}

// A missing file is no error for ReadHeader: it returns with the name set before, no columns and
// position 0. An empty file then gives no record instead of "Read error".
TEST(QvxRead, MissingOrEmptyFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQVXFile missing;
    missing.FileName = dir.filePath(QStringLiteral("none.qvx"));
    missing.TableName = QStringLiteral("kept");
    missing.ReadHeader();
    EXPECT_EQ(missing.TableName, QStringLiteral("kept"));
    EXPECT_EQ(missing.NumberOfFields(), 0);
    EXPECT_EQ(missing.SourceFilePosition(), 0);

    const QString empty = dir.filePath(QStringLiteral("empty.qvx"));
    WriteFile(empty, QByteArray());
    TQVXFile qvx;
    qvx.FileName = empty;
    qvx.ReadHeader();
    EXPECT_EQ(qvx.SourceFilePosition(), 0);
    TTrValues row;
    EXPECT_FALSE(qvx.ReadRecord(row));
}

// A header of one column of the given storage, then `data` after the NUL.
QByteArray OneColumnFile(const char* type, const char* extent, int width, const QByteArray& data) {
    // UsesSeparatorByte is false, so the first byte of data is already the first byte of the value
    // and not a record mark. There is no FieldName, which the reader has to accept.
    return QStringLiteral(
               "<QvxTableHeader><UsesSeparatorByte>false</UsesSeparatorByte><Fields>"
               "<QvxFieldHeader><Type>%1</Type><Extent>%2</Extent>"
               "<ByteWidth>%3</ByteWidth></QvxFieldHeader></Fields></QvxTableHeader>")
               .arg(QLatin1String(type), QLatin1String(extent), QString::number(width))
               .toUtf8() +
           QByteArray(1, '\0') + data;
}

TEST(QvxRead, DamagedValuesRaiseClearErrors) {
    struct Case {
        const char* name;
        QByteArray file;
        const char* error;
    };
    // The count ffffff7f is 2147483647 in little-endian order with three bytes left, and the count
    // 05 also has three. The integer has 3 of its 8 bytes and the real 1 of 8. The packed decimal
    // gets 20 bytes and still falls short although the header's width is 0. Marker 02 is followed
    // by four bytes of its number. Marker 05 fails on the marker itself, so its message differs.
    const std::vector<Case> cases = {
        {"count beyond the end",
         OneColumnFile("QVX_TEXT", "QVX_COUNTED", 4, QByteArray::fromHex("ffffff7f") + "abc"),
         "Read error"},
        {"counted text cut short",
         OneColumnFile("QVX_TEXT", "QVX_COUNTED", 1, QByteArray::fromHex("05") + "abc"),
         "Read error"},
        {"integer cut short",
         OneColumnFile("QVX_SIGNED_INTEGER", "QVX_FIX", 8, QByteArray::fromHex("010203")),
         "Read error"},
        {"real cut short", OneColumnFile("QVX_IEEE_REAL", "QVX_FIX", 8, QByteArray::fromHex("01")),
         "Read error"},
        {"BCD cut short", OneColumnFile("QVX_PACKED_BCD", "QVX_FIX", 0, QByteArray(20, '\x11')),
         "Read error"},
        {"dual number cut short",
         OneColumnFile("QVX_QV_DUAL", "QVX_QV_SPECIAL", 0, QByteArray::fromHex("0201020304")),
         "Read error"},
        {"unknown dual marker",
         OneColumnFile("QVX_QV_DUAL", "QVX_QV_SPECIAL", 0, QByteArray::fromHex("0561626300")),
         "Invalid QVX dual marker 5"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("damaged.qvx"));
        WriteFile(path, c.file);
        TQVXFile qvx;
        qvx.FileName = path;
        qvx.ReadHeader();
        // The text put in here is compared after the error: a failed read must not leave a
        // half-read value in the caller's row.
        TTrValues row(1);
        row[0].StrValue = QStringLiteral("before");
        try {
            qvx.ReadRecord(row);
            // This records a failure without throwing, so the handler below is not entered and the
            // check of the row still runs.
            ADD_FAILURE() << "no error raised";
        } catch (const TlyError& error) {
            EXPECT_EQ(error.message(), QLatin1String(c.error));
        }
        EXPECT_EQ(row[0].StrValue, QStringLiteral("before"));
    }
}

// Text with a fixed extent takes no bytes, so a read would never move forward. Returning true
// would keep a loop over ReadRecord going for ever, so the result is false although three bytes
// remain.
TEST(QvxRead, ColumnsThatTakeNoBytesEndTheReading) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fixed-text.qvx"));
    WriteFile(path, OneColumnFile("QVX_TEXT", "QVX_FIX", 0, "abc"));
    TQVXFile qvx;
    qvx.FileName = path;
    qvx.ReadHeader();
    TTrValues row;
    EXPECT_FALSE(qvx.ReadRecord(row));
}

// Prefixes of every corpus file either read or raise "Read error";
// a value read from a prefix is the full file's value, or, for a text that
// the cut ends, the start of it; never a value left from before.
TEST(QvxRead, PrefixesOfTheCorpusReadOrRaiseReadError) {
    // A column that ReadRecord skipped while returning true would keep this text, which is
    // expected to match neither the full value nor the start of one.
    const QString stale = QStringLiteral("\u2603stale");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList files = QDir(kCorpus).entryList({QStringLiteral("*.qvx")}, QDir::Files);
    // Guards against a wrong or empty folder, with which the loop would check nothing and pass.
    ASSERT_GE(files.size(), 3);
    for (const QString& name : files) {
        const QByteArray whole = ReadAll(kCorpus + QLatin1Char('/') + name);
        std::vector<TTrValues> full;
        {
            TQVXFile qvx;
            qvx.FileName = kCorpus + QLatin1Char('/') + name;
            qvx.ReadHeader();
            TTrValues row;
            while (qvx.ReadRecord(row)) {
                full.push_back(row);
            }
        }
        // The number of columns is taken from full[0] below, so at least one record must exist.
        ASSERT_FALSE(full.empty()) << name.toStdString();
        const QString path = dir.filePath(QStringLiteral("prefix.qvx"));
        int raised = 0;
        // Every cut in the records and the last bytes of the header; a cut
        // earlier in the header (every 29th) only makes a shorter header.
        const qsizetype headerEnd = whole.indexOf('\0');
        // With headerEnd at 1000 the lengths run 0, 29, 58 up to 957; then 957 + 64 is no longer
        // below 1000 and the step becomes 1. The last length is the whole file, which must read in
        // full.
        for (qsizetype length = 0; length <= whole.size();
             length += length + 64 < headerEnd ? 29 : 1) {
            SCOPED_TRACE(name.toStdString() + " prefix " + std::to_string(length));
            WriteFile(path, whole.left(length));
            TQVXFile qvx;
            qvx.FileName = path;
            qvx.ReadHeader();
            size_t record = 0;
            try {
                for (;;) {
                    TTrValues row(full[0].size());
                    for (TTrValue& value : row) {
                        value.StrValue = stale;
                    }
                    if (!qvx.ReadRecord(row)) {
                        break;
                    }
                    // A prefix must not yield more records than the whole file, and full[record]
                    // needs this bound.
                    ASSERT_LT(record, full.size());
                    for (size_t i = 0; i < row.size(); ++i) {
                        const QString& got = row[i].StrValue;
                        const QString& want = full[record][i].StrValue;
                        // If "first" is cut after two letters, "fi" passes as its start. At full
                        // length the texts must be equal.
                        EXPECT_TRUE(got == want || (length < whole.size() && want.startsWith(got)))
                            << "column " << i << ": " << got.toStdString();
                    }
                    ++record;
                }
            } catch (const TlyError& error) {
                EXPECT_EQ(error.message(), QStringLiteral("Read error"));
                ++raised;
            }
        }
        // At least one cut must fall inside a value; a reader that took every cut for a normal end
        // would otherwise pass.
        EXPECT_GT(raised, 0) << name.toStdString();
    }
}

}  // namespace
}  // namespace tly
