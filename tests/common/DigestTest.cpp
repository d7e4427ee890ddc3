// Digests of strings and files. Every expected value below was computed
// outside this code base: with `openssl dgst` (MD4 and Whirlpool through the
// legacy provider), Python's hashlib, zlib and base64 modules, and, for
// CRC-16/XMODEM, CRC-24/OpenPGP and CRC-64/WE, a bit-by-bit Python CRC checked
// against the published check values of "123456789" (31C3, 21CF02,
// 62EC59E3F1A4F00A).
#include "tlyToolsCRC.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

namespace tly {
namespace {

using StringForm = QString (*)(QByteArrayView, int);
using FileForm = QString (*)(const QString&, int);

// The two entry points of one algorithm. Their int is the output flag: 0 gives hex, another value
// Base64. The parameter types differ, so swapping the two members in a row of Family() does not
// compile.
struct Routines {
    StringForm ofString;
    FileForm ofFile;
};

// Maps the algorithm names used in the tables to their routines. The map is built on the first
// call and then shared. Lookups use at(), which throws for an unknown name, so the spelling in the
// tables has to match exactly. Tests that loop over the map pick up a new row by themselves,
// whereas the fixed tables need new expected values.
const std::map<std::string, Routines>& Family() {
    static const std::map<std::string, Routines> family = {
        {"CRC16", {CRC16OfString, CRC16OfFile}},
        {"CRC24", {CRC24OfString, CRC24OfFile}},
        {"CRC32", {CRC32OfString, CRC32OfFile}},
        {"Adler32", {Adler32OfString, Adler32OfFile}},
        {"CRC64", {CRC64OfString, CRC64OfFile}},
        {"EDonkey", {EDonkeyOfString, EDonkeyOfFile}},
        {"EMule", {EMuleOfString, EMuleOfFile}},
        {"MD4", {MD4OfString, MD4OfFile}},
        {"MD5", {MD5OfString, MD5OfFile}},
        {"RIPEMD160", {RIPEMD160OfString, RIPEMD160OfFile}},
        {"SHA1", {SHA1OfString, SHA1OfFile}},
        {"SHA224", {SHA224OfString, SHA224OfFile}},
        {"SHA256", {SHA256OfString, SHA256OfFile}},
        {"SHA384", {SHA384OfString, SHA384OfFile}},
        {"SHA512", {SHA512OfString, SHA512OfFile}},
        {"Whirlpool", {WhirlpoolOfString, WhirlpoolOfFile}},
    };
    return family;
}

// One input with its digest in both encodings. The data is a C string and so cannot hold a zero
// byte; inputs with zero bytes come from Pattern().
struct DigestCase {
    const char* algorithm;
    const char* data;
    // Lower case with leading zeros kept, two digits for each digest byte.
    const char* hex;
    // Kept as its own expected value because for some checksums the Base64 bytes run in another
    // order than the hex digits.
    const char* base64;
};

// EDonkey, EMule and MD4 share their values here, since both ED2K variants are plain MD4 for
// inputs shorter than one chunk. Only the large inputs further down tell the two variants apart.
const DigestCase kDigestTable[] = {
    {"CRC16", "", "0000", "AAA="},
    {"CRC24", "", "b704ce", "twTO"},
    {"CRC32", "", "00000000", "AAAAAA=="},
    {"Adler32", "", "00000001", "AQAAAA=="},
    {"CRC64", "", "0000000000000000", "AAAAAAAAAAA="},
    {"EDonkey", "", "31d6cfe0d16ae931b73c59d7e0c089c0", "MdbP4NFq6TG3PFnX4MCJwA=="},
    {"EMule", "", "31d6cfe0d16ae931b73c59d7e0c089c0", "MdbP4NFq6TG3PFnX4MCJwA=="},
    {"MD4", "", "31d6cfe0d16ae931b73c59d7e0c089c0", "MdbP4NFq6TG3PFnX4MCJwA=="},
    {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e", "1B2M2Y8AsgTpgAmY7PhCfg=="},
    {"RIPEMD160", "", "9c1185a5c5e9fc54612808977ee8f548b2258d31", "nBGFpcXp/FRhKAiXfuj1SLIljTE="},
    {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
    {"SHA224", "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
     "0UoCjCo6K8lHYQK7KII0xBWisB+CjqYqxbPkLw=="},
    {"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
    {"SHA384", "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b",
     "OLBgp1GsljhM2TJ+sbHjaiH9txEUvgdDTAzHv2P24donTt6/529l+9Ua0vFImLlb"},
    {"SHA512", "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f63b931bd47417a81a538327af927da3e",
     "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
    {"Whirlpool", "",
     "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a73e83be698b288febcf88e3e03c4f0"
     "757ea8964e59b63d93708b138cc42a66eb3",
     "Gfph11UipGabROOcHS4XJsUwIyEw1Af4mv7glkmX96c+g75piyiP68+I4+A8TwdX6olk5Ztj2TcIsTjMQqZusw=="},
    {"CRC16", "abc", "9dd6", "1p0="},
    {"CRC24", "abc", "ba1c7b", "uhx7"},
    {"CRC32", "abc", "352441c2", "wkEkNQ=="},
    {"Adler32", "abc", "024d0127", "JwFNAg=="},
    {"CRC64", "abc", "0297f4f93a818b04", "Apf0+TqBiwQ="},
    {"EDonkey", "abc", "a448017aaf21d8525fc10ae87aa6729d", "pEgBeq8h2FJfwQroeqZynQ=="},
    {"EMule", "abc", "a448017aaf21d8525fc10ae87aa6729d", "pEgBeq8h2FJfwQroeqZynQ=="},
    {"MD4", "abc", "a448017aaf21d8525fc10ae87aa6729d", "pEgBeq8h2FJfwQroeqZynQ=="},
    {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72", "kAFQmDzST7DWlj99KOF/cg=="},
    {"RIPEMD160", "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc",
     "jrII9+BdmHqbBEqOmMawh/FaC/w="},
    {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
    {"SHA224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
     "Iwl9IjQF2CKGQqR3vaJVsyqtvOS9oLP342ydpw=="},
    {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
    {"SHA384", "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7",
     "ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn"},
    {"SHA512", "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f",
     "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw=="},
    {"Whirlpool", "abc",
     "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114c"
     "bd6c797fc9d95d8b582d225292076d4eef5",
     "TiRIpMb0hrsWtlYsc7QCC/MEPjpzG85yGuGzA9l+bUxxge69tsV+J30ONJVxFMvWx5f8nZXYtYLSJSkgdtTu9Q=="},
    {"CRC16", "123456789", "31c3", "wzE="},
    {"CRC24", "123456789", "21cf02", "Ic8C"},
    {"CRC32", "123456789", "cbf43926", "Jjn0yw=="},
    {"Adler32", "123456789", "091e01de", "3gEeCQ=="},
    {"CRC64", "123456789", "0af0a4f1e359ec62", "CvCk8eNZ7GI="},
    {"EDonkey", "123456789", "2ae523785d0caf4d2fb557c12016185c", "KuUjeF0Mr00vtVfBIBYYXA=="},
    {"EMule", "123456789", "2ae523785d0caf4d2fb557c12016185c", "KuUjeF0Mr00vtVfBIBYYXA=="},
    {"MD4", "123456789", "2ae523785d0caf4d2fb557c12016185c", "KuUjeF0Mr00vtVfBIBYYXA=="},
    {"MD5", "123456789", "25f9e794323b453885f5181f1b624d0b", "JfnnlDI7RTiF9RgfG2JNCw=="},
    {"RIPEMD160", "123456789", "d3d0379126c1e5e0ba70ad6e5e53ff6aeab9f4fa",
     "09A3kSbB5eC6cK1uXlP/auq59Po="},
    {"SHA1", "123456789", "f7c3bc1d808e04732adf679965ccc34ca7ae3441",
     "98O8HYCOBHMq32eZZczDTKeuNEE="},
    {"SHA224", "123456789", "9b3e61bf29f17c75572fae2e86e17809a4513d07c8a18152acf34521",
     "mz5hvynxfHVXL64uhuF4CaRRPQfIoYFSrPNFIQ=="},
    {"SHA256", "123456789", "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225",
     "FeKw08M4keuw8e9gnsQZQgwg4yDOlMZfvIwzEkSOsiU="},
    {"SHA384", "123456789",
     "eb455d56d2c1a69de64e832011f3393d45f3fa31d6842f21af92d2fe469c499da5e3179847334a18479c8d1dedea1"
     "be3",
     "60VdVtLBpp3mToMgEfM5PUXz+jHWhC8hr5LS/kacSZ2l4xeYRzNKGEecjR3t6hvj"},
    {"SHA512", "123456789",
     "d9e6762dd1c8eaf6d61b3c6192fc408d4d6d5f1176d0c29169bc24e71c3f274ad27fcd5811b313d681f7e55ec02d7"
     "3d499c95455b6b5bb503acf574fba8ffe85",
     "2eZ2LdHI6vbWGzxhkvxAjU1tXxF20MKRabwk5xw/J0rSf81YEbMT1oH35V7ALXPUmclUVba1u1A6z1dPuo/+hQ=="},
    {"Whirlpool", "123456789",
     "21d5cb651222c347ea1284c0acf162000b4d3e34766f0d00312e3480f633088822809b6a54ba7edfa17e8fcb5713f"
     "8912ee3a218dd98d88c38bbf611b1b1ed2b",
     "IdXLZRIiw0fqEoTArPFiAAtNPjR2bw0AMS40gPYzCIgigJtqVLp+36F+j8tXE/iRLuOiGN2Y2Iw4u/YRsbHtKw=="},
};

// Bytes i % 251, a pattern that no block or chunk size divides.
QByteArray Pattern(qsizetype size) {
    // The buffer starts without defined contents, so the loop has to write each byte before the
    // array is used.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // Values run from 0 to 250 and then start again at 0. A 61,440-byte block ends at 61440 %
        // 251 = 196, so the next block starts with a different byte, and a block read twice or out
        // of order changes the digest.
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

// GoogleTest builds a new fixture for each test, so each one gets an empty folder of its own,
// which is removed with its files when the fixture is destroyed.
class DigestFiles : public ::testing::Test {
  protected:
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        // EXPECT is used since the ASSERT macros return without a value and do not compile in a
        // function that returns one. A failed open is reported, and the path still goes back to
        // the caller.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        // The file object is destroyed on return, which flushes and closes it, so the digest
        // routine finds the complete contents under this path.
        return path;
    }
    QTemporaryDir dir_;
};

TEST(Digest, TableOfStringsInBothEncodings) {
    // Sixteen algorithms with three inputs each. Without this count a dropped row would go
    // unnoticed; adding an algorithm means adding three rows and raising the 16.
    EXPECT_EQ(std::size(kDigestTable), 16u * 3u);
    for (const DigestCase& c : kDigestTable) {
        const Routines& r = Family().at(c.algorithm);
        const QByteArray data(c.data);
        EXPECT_EQ(r.ofString(data, 0), QString::fromLatin1(c.hex))
            << c.algorithm << " '" << c.data << "'";
        EXPECT_EQ(r.ofString(data, 1), QString::fromLatin1(c.base64))
            << c.algorithm << " '" << c.data << "'";
    }
}

TEST_F(DigestFiles, FileFormsMatchTheTable) {
    // The keys are the input texts of the table. A new text there needs a file here as well, or
    // the at() below throws.
    const std::map<std::string, QString> files = {
        {"", Write("empty", "")},
        {"abc", Write("abc", "abc")},
        {"123456789", Write("digits", "123456789")},
    };
    for (const DigestCase& c : kDigestTable) {
        const Routines& r = Family().at(c.algorithm);
        const QString& file = files.at(c.data);
        EXPECT_EQ(r.ofFile(file, 0), QString::fromLatin1(c.hex))
            << c.algorithm << " '" << c.data << "'";
        EXPECT_EQ(r.ofFile(file, 1), QString::fromLatin1(c.base64))
            << c.algorithm << " '" << c.data << "'";
    }
}

// The flag is an int, and anything but 0 selects Base64. A comparison with 1 would fail at 2, -1
// and 1000, and a look at the lowest bit alone would fail at 2 and 1000. One checksum and one hash
// stand in for the two kinds of routine.
TEST(Digest, AnyNonZeroFlagGivesBase64) {
    for (const int flag : {1, 2, -1, 1000}) {
        EXPECT_EQ(CRC32OfString("abc", flag), QStringLiteral("wkEkNQ==")) << flag;
        EXPECT_EQ(MD5OfString("abc", flag), QStringLiteral("kAFQmDzST7DWlj99KOF/cg==")) << flag;
    }
}

TEST(Digest, ByteOrderOfTheChecksums) {
    // CRC-32 shows its written value in hex but encodes the bytes least
    // significant first in Base64; CRC-64 is least significant first in both;
    // CRC-24 most significant first in both.
    EXPECT_EQ(CRC32OfString("123456789", 0), QStringLiteral("cbf43926"));
    // Decoding the Base64 text and printing it as hex makes the byte order visible: cb f4 39 26
    // comes back as 26 39 f4 cb.
    EXPECT_EQ(QByteArray::fromBase64(CRC32OfString("123456789", 1).toLatin1()).toHex(),
              QByteArray("2639f4cb"));
    // The published check value 62EC59E3F1A4F00A appears here with its bytes reversed.
    EXPECT_EQ(CRC64OfString("123456789", 0), QStringLiteral("0af0a4f1e359ec62"));
    EXPECT_EQ(QByteArray::fromBase64(CRC64OfString("123456789", 1).toLatin1()).toHex(),
              QByteArray("0af0a4f1e359ec62"));
    // The two encodings are compared with each other, so no further expected value is needed to
    // show that their order agrees.
    EXPECT_EQ(QByteArray::fromBase64(CRC24OfString("abc", 1).toLatin1()).toHex(),
              CRC24OfString("abc", 0).toLatin1());
}

// The inputs are longer than one 61,440-byte block and differ only at the very end, so a routine
// that drops the tail of its input gives the same digest twice.
TEST(Digest, LongStringsDifferingInTheLastByte) {
    QByteArray a(100000, 'x');
    QByteArray b = a;
    // Both arrays share their data until this write, which gives b its own copy and leaves a
    // unchanged.
    b[b.size() - 1] = 'y';
    for (const auto& [name, r] : Family()) {
        EXPECT_NE(r.ofString(a, 0), r.ofString(b, 0)) << name;
        // Two different results prove little if one of them is empty, so the first is checked for
        // content too.
        EXPECT_FALSE(r.ofString(a, 0).isEmpty()) << name;
    }
}

TEST_F(DigestFiles, MultiBlockFileAgainstIndependentValues) {
    // 200,003 bytes: three full 61,440-byte blocks and a partial one.
    const QString file = Write("multi", Pattern(200003));
    // Three blocks make 184,320 bytes, which leaves 15,683 for the last one. These values come
    // from other tools, so they also reveal an error that the string and file forms have in
    // common; comparing the two forms with each other could not.
    const struct {
        const char* algorithm;
        const char* hex;
    } cases[] = {
        {"CRC16", "12f0"},
        {"CRC24", "1390b0"},
        {"CRC32", "c77aec1e"},
        {"Adler32", "c2097e41"},
        {"CRC64", "8e580e5c5515ce65"},
        {"MD4", "f24c780cb80be605219844766998cf67"},
        {"SHA256", "49cbf04ab31e40bccff20650404805fc4a1f508e56d891f406ec592a2176d2e4"},
        {"Whirlpool",
         "31343e6273d312537ea3f84ea358440f24678b11bf0cf5e142b2faa156c3310c597398850b12240d5294a6"
         "3f19a3771849e854712399a69d13bdca143c959386"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Family().at(c.algorithm).ofFile(file, 0), QString::fromLatin1(c.hex))
            << c.algorithm;
    }
}

// The sizes sit around the block limit: one byte less, exactly one block, one byte more, and
// exactly two blocks, where the last read ends right at the end of the file. The 250,000 bytes
// make four full blocks and 4,240 more, and size 0 covers a file that ends before the first byte.
TEST_F(DigestFiles, FileFormEqualsStringFormOnTheSameBytes) {
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(61439), qsizetype(61440),
                                 qsizetype(61441), qsizetype(122880), qsizetype(250000)}) {
        const QByteArray bytes = Pattern(size);
        const QString file = Write(QStringLiteral("f%1").arg(size), bytes);
        for (const auto& [name, r] : Family()) {
            for (const int flag : {0, 1}) {
                const QString expected = r.ofString(bytes, flag);
                // A file form that fails returns an empty text. If the string form did so too, the
                // comparison below would pass with nothing computed.
                EXPECT_FALSE(expected.isEmpty()) << name;
                EXPECT_EQ(r.ofFile(file, flag), expected) << name << " size " << size;
            }
        }
    }
}

TEST_F(DigestFiles, UnreadableFileGivesEmptyText) {
    // Only the path is built; nothing is created there.
    const QString missing = dir_.filePath(QStringLiteral("missing"));
    // A folder opens but cannot be read, even by root.
    const QString folder = dir_.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A FIFO (no writer: the open itself would wait) and a device without
    // end are no regular files: no digest, at once.
    const QString fifo = dir_.filePath(QStringLiteral("fifo"));
    // mkfifo returns 0 on success. The test stops otherwise, because a path without the FIFO would
    // merely repeat the case of the absent file. encodeName turns the path into the bytes the
    // system call expects.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const auto& [name, r] : Family()) {
        // Both encodings are tried, so a failure may not come out as the encoding of some
        // unfinished digest either.
        for (const int flag : {0, 1}) {
            for (const QString& path :
                 {missing, folder, QString(), fifo, QStringLiteral("/dev/zero")}) {
                // Qt treats a null and an empty string as equal here, so the result must be empty
                // but need not be null.
                EXPECT_EQ(r.ofFile(path, flag), QString()) << name << " " << path.toStdString();
            }
        }
    }
}

TEST(Digest, Helpers) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    // The second argument is the index of the last byte, not a count: 3 covers four bytes and 0
    // still covers one. Small bytes keep their leading zero, so 0x0f becomes "0f".
    EXPECT_EQ(DigestToHex(bytes, 3), QStringLiteral("000fa5ff"));
    EXPECT_EQ(DigestToHex(bytes, 1), QStringLiteral("000f"));
    EXPECT_EQ(DigestToHex(bytes, 0), QStringLiteral("00"));
    // Reverses the order of the four bytes and leaves the digits within each byte alone, so 12 34
    // 56 78 becomes 78 56 34 12.
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    // A single set byte moves from the lowest place to the highest, and the zeros must not get
    // lost on the way.
    EXPECT_EQ(SwapBytes32(0x000000ffu), 0xff000000u);
}

// The two ED2K variants differ exactly when the length is a positive multiple
// of the 9,728,000-byte chunk. Expected values: MD4 of the chunks and of the
// concatenated chunk digests through `openssl dgst -md4`.
TEST_F(DigestFiles, EDonkeyAndEMuleDifferAtWholeChunks) {
    // The sizes lie just below, at and just above one chunk, then at two chunks and five bytes
    // beyond. The variants part at 9,728,000 and 19,456,000 and agree again one or five bytes
    // later.
    const struct {
        qsizetype size;
        const char* eDonkey;
        const char* eMule;
    } cases[] = {
        {9727999, "8bc46f92ea3ad078998cc7baf97c31c3", "8bc46f92ea3ad078998cc7baf97c31c3"},
        {9728000, "91c008dff530be53d16bdf71ee9ba342", "22155255a2ed92712ccd01ad0eb9e8cb"},
        {9728001, "07149b89efa248c03d7e2c5e734d2d88", "07149b89efa248c03d7e2c5e734d2d88"},
        {19456000, "90955b3afd7d14b68b672c584f88dd93", "b22937d7a5bb74050fb54037fe573649"},
        {19456005, "52395d06ed676cd284d7039a5dbe2793", "52395d06ed676cd284d7039a5dbe2793"},
    };
    // One buffer of the largest size serves all rows, each taking a prefix of it. The second chunk
    // starts at pattern value 9728000 % 251 = 244 instead of 0, so the two full chunks have
    // different contents and the order of their digests matters.
    const QByteArray all = Pattern(19456005);
    for (const auto& c : cases) {
        const QByteArray bytes = all.left(c.size);
        const QString file = Write(QStringLiteral("ed2k%1").arg(c.size), bytes);
        // Reading in blocks of 61,440 bytes, the first chunk ends 20,480 bytes into the 159th
        // block, so the file form has to split a block between two chunks. The string form below
        // must reach the same value from memory.
        EXPECT_EQ(EDonkeyOfFile(file, 0), QString::fromLatin1(c.eDonkey)) << c.size;
        EXPECT_EQ(EMuleOfFile(file, 0), QString::fromLatin1(c.eMule)) << c.size;
        EXPECT_EQ(EDonkeyOfString(bytes, 0), QString::fromLatin1(c.eDonkey)) << c.size;
        EXPECT_EQ(EMuleOfString(bytes, 0), QString::fromLatin1(c.eMule)) << c.size;
        // Frees the space after each row, so that files of up to 19 MB do not pile up until the
        // folder is removed.
        QFile::remove(file);
    }
}

}  // namespace
}  // namespace tly
