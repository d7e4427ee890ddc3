// The 32 digest functions give exactly what the shared routine of the same
// name gives for the ANSI bytes of the text, or for the file.
#include "ScriptTestSupport.h"
#include "tlyToolsCRC.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly {
namespace {

// One row covers two script functions: the plain name hashes text, and the same name prefixed with
// "File" hashes a file's content. A new digest therefore needs a single row with both shared
// routines.
struct Pair {
    const char* name;
    QString (*ofString)(QByteArrayView, int);
    QString (*ofFile)(const QString&, int);
};

const Pair kPairs[] = {
    {"CRC16", CRC16OfString, CRC16OfFile},    {"CRC24", CRC24OfString, CRC24OfFile},
    {"CRC32", CRC32OfString, CRC32OfFile},    {"Adler32", Adler32OfString, Adler32OfFile},
    {"CRC64", CRC64OfString, CRC64OfFile},    {"eDonkey", EDonkeyOfString, EDonkeyOfFile},
    {"eMule", EMuleOfString, EMuleOfFile},    {"MD4", MD4OfString, MD4OfFile},
    {"MD5", MD5OfString, MD5OfFile},          {"RIPEMD160", RIPEMD160OfString, RIPEMD160OfFile},
    {"SHA1", SHA1OfString, SHA1OfFile},       {"SHA224", SHA224OfString, SHA224OfFile},
    {"SHA256", SHA256OfString, SHA256OfFile}, {"SHA384", SHA384OfString, SHA384OfFile},
    {"SHA512", SHA512OfString, SHA512OfFile}, {"Whirlpool", WhirlpoolOfString, WhirlpoolOfFile},
};

// Looks the function up in the adapter and invokes it directly, with no script source to parse, so
// the text needs no quoting or escaping.
QString Call(const QString& name, const QString& argument, int format) {
    const auto* function = test::StartedAdapter().Find(QStringLiteral("TLY"), name);
    if (!function) {
        // Throwing makes an unregistered name fail the test with that name in the message instead
        // of dereferencing null.
        throw ScriptError(QStringLiteral("no function ") + name);
    }
    return TJvInterpreterAdapter::Call(*function,
                                       {ScriptValue::Text(argument), ScriptValue::Int32(format)})
        .toText();
}

TEST(DigestFunctions, EveryNameMatchesItsRoutineForTextAndFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 'é' is one byte (E9) in windows-1252; 'ő' is not in it and becomes "?".
    const QString text = QStringLiteral("héllo wőrld");
    // The hex escape ends at 'l' because that is not a hex digit; a following letter from a to f
    // would be absorbed into it.
    const QByteArray bytes("h\xE9llo w?rld");
    const QString fileName = dir.filePath(QStringLiteral("data.bin"));
    {
        // The inner scope destroys the QFile, which flushes and closes it before any digest reads
        // the path.
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    for (const Pair& p : kPairs) {
        const QString name = QString::fromLatin1(p.name);
        for (int format : {0, 1}) {
            const QString expected = p.ofString(bytes, format);
            // Without this check, two routines that both returned an empty string would count as
            // matching.
            ASSERT_FALSE(expected.isEmpty()) << p.name;
            EXPECT_EQ(Call(name, text, format), expected) << p.name << " format " << format;
            EXPECT_EQ(Call(QStringLiteral("File") + name, fileName, format),
                      p.ofFile(fileName, format))
                << p.name;
            // The file holds exactly the bytes the text converts to, so the text and file digests
            // must agree as well.
            EXPECT_EQ(Call(QStringLiteral("File") + name, fileName, format), expected) << p.name;
        }
        // A file that cannot be opened gives an empty result, not a ScriptError. QString equality
        // treats null and empty alike, so either passes.
        EXPECT_EQ(Call(QStringLiteral("File") + name, missing, 0), QString()) << p.name;
        // A text differing only in characters outside the code page hashes alike.
        EXPECT_EQ(Call(name, QStringLiteral("héllo wűrld"), 0), Call(name, text, 0)) << p.name;
    }
}

// Fixed digests catch an error that the shared routine and the script function have in common,
// which the comparison above cannot see. The two SHA1 rows show the same digest as hex for format
// 0 and as Base64 for format 1.
TEST(DigestFunctions, KnownValuesThroughTheScript) {
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"MD5('',0)", "d41d8cd98f00b204e9800998ecf8427e"},
        {"CRC32('abc',0)", "352441c2"},
        {"MD5('é',0)", "3406877694691ddd1dfb0aca54681407"},
        {"SHA1('abc',0)", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA1('abc',1)", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
    };
    for (const auto& c : cases) {
        // Decoding as UTF-8 keeps 'é' one character in the script, which is then hashed as the
        // single byte E9.
        EXPECT_EQ(test::Eval(QString::fromUtf8(c.expression)).toText(),
                  QString::fromLatin1(c.expected))
            << c.expression;
    }
    // A format that is not a number must raise an error, not fall back to a default.
    EXPECT_THROW(test::Eval(QStringLiteral("MD5('a','hex')")), ScriptError);
}

}  // namespace
}  // namespace tly
