// Compressed blob text: the parameter texts kept in repository blob columns,
// stored as one bzip2 stream (block size 5) of a UTF-8 byte-order mark and the
// text in UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

namespace tly {

// Decompressed blob texts are refused above this size: the texts concerned are
// parameter lists of a few kilobytes, and a small damaged or hostile column
// must not be able to expand into gigabytes.
inline constexpr qsizetype kMaxBlobTextBytes = 16 * 1024 * 1024;

// The stored form of a text. Throws TlyError when compression fails.
QByteArray CompressBlobText(const QString& text);

// Whether the bytes begin like a bzip2 stream: "BZh", a block size digit and
// the magic number of a block or of the stream's end.
bool HasBzip2Signature(const QByteArray& bytes);

// The text of a column's bytes: empty bytes give the empty text; bytes
// without the bzip2 signature are the text itself (ANSI); a stream decodes as
// UTF-8 after the byte-order mark, or as ANSI without the mark. Streams that
// follow one another decode as one; bytes after the last stream that begin
// none are ignored (as the bzip2 program does). Throws
// TlyError when bytes with the signature do not decompress (damaged or
// truncated) or decompress to more than `limit` bytes.
QString DecompressBlobText(const QByteArray& bytes, qsizetype limit = kMaxBlobTextBytes);

}  // namespace tly
