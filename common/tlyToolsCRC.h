// Checksums and message digests of a byte string or of a file's contents,
// returned as text: flag 0 gives lower-case hexadecimal, any other value
// Base64 (standard alphabet, padded, no line breaks).
//
// The string forms hash the bytes as they are; callers holding text convert
// it to the ANSI code page first (ToAnsi). The file forms read the file in
// blocks of 61,440 bytes and return the empty text when the file cannot be
// opened, is no regular file (a folder, a FIFO, a device such as /dev/zero)
// or a read fails, never a digest of what happened to be read.
// No routine keeps shared state; all may run on any thread at once.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace tly {

QString CRC16OfString(QByteArrayView data, int flag);
QString CRC16OfFile(const QString& fileName, int flag);
QString CRC24OfString(QByteArrayView data, int flag);
QString CRC24OfFile(const QString& fileName, int flag);
QString CRC32OfString(QByteArrayView data, int flag);
QString CRC32OfFile(const QString& fileName, int flag);
QString Adler32OfString(QByteArrayView data, int flag);
QString Adler32OfFile(const QString& fileName, int flag);
QString CRC64OfString(QByteArrayView data, int flag);
QString CRC64OfFile(const QString& fileName, int flag);
QString EDonkeyOfString(QByteArrayView data, int flag);
QString EDonkeyOfFile(const QString& fileName, int flag);
QString EMuleOfString(QByteArrayView data, int flag);
QString EMuleOfFile(const QString& fileName, int flag);
QString MD4OfString(QByteArrayView data, int flag);
QString MD4OfFile(const QString& fileName, int flag);
QString MD5OfString(QByteArrayView data, int flag);
QString MD5OfFile(const QString& fileName, int flag);
QString RIPEMD160OfString(QByteArrayView data, int flag);
QString RIPEMD160OfFile(const QString& fileName, int flag);
QString SHA1OfString(QByteArrayView data, int flag);
QString SHA1OfFile(const QString& fileName, int flag);
QString SHA224OfString(QByteArrayView data, int flag);
QString SHA224OfFile(const QString& fileName, int flag);
QString SHA256OfString(QByteArrayView data, int flag);
QString SHA256OfFile(const QString& fileName, int flag);
QString SHA384OfString(QByteArrayView data, int flag);
QString SHA384OfFile(const QString& fileName, int flag);
QString SHA512OfString(QByteArrayView data, int flag);
QString SHA512OfFile(const QString& fileName, int flag);
QString WhirlpoolOfString(QByteArrayView data, int flag);
QString WhirlpoolOfFile(const QString& fileName, int flag);

// Lower-case hex text of digest[0] to digest[lastIndex].
QString DigestToHex(const unsigned char* digest, int lastIndex);

// The value with its four bytes in reverse order.
constexpr std::uint32_t SwapBytes32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

}  // namespace tly
