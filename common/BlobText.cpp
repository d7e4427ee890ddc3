#include "BlobText.h"

#include "AnsiCodePage.h"
#include "TlyError.h"

#include <bzlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tly {

namespace {

constexpr int kBlockSize = 5;   // blocks of 500,000 bytes
constexpr int kWorkFactor = 0;  // the library's default

const char kByteOrderMark[] = "\xEF\xBB\xBF";

QString Bzip2ErrorText(int code) {
    switch (code) {
        case BZ_DATA_ERROR:
        case BZ_DATA_ERROR_MAGIC:
            return QStringLiteral("the data is damaged");
        case BZ_UNEXPECTED_EOF:
            return QStringLiteral("the data ends before the end of the stream");
        case BZ_MEM_ERROR:
            return QStringLiteral("out of memory");
        default:
            return QStringLiteral("bzip2 error %1").arg(code);
    }
}

// The compressor's work memory (about 4 MB for blocks of 500,000 bytes), kept
// by each thread for its next text. Taken and given back for each short text,
// it went back to the system and came again each time, and each return
// stopped every thread of the process while the page tables changed: threads
// that queue events side by side spent most of their time there.
class TCompressMemory {
  public:
    static void* Allocate(void* opaque, int items, int size) {
        auto& self = *static_cast<TCompressMemory*>(opaque);
        const size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
        for (Block& block : self.blocks_) {
            if (!block.used && block.size == bytes) {
                block.used = true;
                return block.memory.get();
            }
        }
        // Blocks of other sizes are not kept beside the new one.
        std::erase_if(self.blocks_, [](const Block& block) { return !block.used; });
        Block& block = self.blocks_.emplace_back(
            Block{bytes, std::make_unique_for_overwrite<char[]>(bytes), true});
        return block.memory.get();
    }
    static void Free(void* opaque, void* memory) {
        auto& self = *static_cast<TCompressMemory*>(opaque);
        for (Block& block : self.blocks_) {
            if (block.memory.get() == memory) {
                block.used = false;
                return;
            }
        }
    }

  private:
    struct Block {
        size_t size;
        std::unique_ptr<char[]> memory;
        bool used;
    };
    std::vector<Block> blocks_;
};

QByteArray CompressOnce(const QString& text) {
    const QByteArray input = QByteArray(kByteOrderMark, 3) + text.toUtf8();
    if (input.size() > std::numeric_limits<int>::max() / 2) {
        throw TlyError(QStringLiteral("Compressed blob text: the text is too long"));
    }
    thread_local TCompressMemory memory;
    bz_stream stream{};
    stream.bzalloc = &TCompressMemory::Allocate;
    stream.bzfree = &TCompressMemory::Free;
    stream.opaque = &memory;
    int rc = BZ2_bzCompressInit(&stream, kBlockSize, 0, kWorkFactor);
    if (rc != BZ_OK) {
        throw TlyError(QStringLiteral("Compressed blob text: %1").arg(Bzip2ErrorText(rc)));
    }
    // bzip2 never grows data by more than 1% plus 600 bytes.
    QByteArray output(input.size() + input.size() / 100 + 601, Qt::Uninitialized);
    stream.next_in = const_cast<char*>(input.constData());
    stream.avail_in = static_cast<unsigned>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<unsigned>(output.size());
    rc = BZ2_bzCompress(&stream, BZ_FINISH);
    const qsizetype written = output.size() - stream.avail_out;
    BZ2_bzCompressEnd(&stream);
    if (rc != BZ_STREAM_END) {
        throw TlyError(QStringLiteral("Compressed blob text: %1").arg(Bzip2ErrorText(rc)));
    }
    output.truncate(written);
    return output;
}

}  // namespace

QByteArray CompressBlobText(const QString& text) {
    // bzip2 gives the same bytes for the same text: a thread that compresses
    // one text again and again (a monitor's parameters, event after event)
    // takes the last result. Only short texts are kept.
    constexpr qsizetype kRememberedChars = 4096;
    thread_local QString lastText;
    thread_local QByteArray lastOutput;
    if (!lastOutput.isEmpty() && text.size() == lastText.size() && text == lastText) {
        return lastOutput;
    }
    QByteArray output = CompressOnce(text);
    if (text.size() <= kRememberedChars) {
        lastText = text;
        lastOutput = output;
    }
    return output;
}

bool HasBzip2Signature(const QByteArray& bytes) {
    static const QByteArray blockMagic("\x31\x41\x59\x26\x53\x59", 6);
    static const QByteArray endMagic("\x17\x72\x45\x38\x50\x90", 6);
    if (bytes.size() < 10 || !bytes.startsWith("BZh") || bytes[3] < '1' || bytes[3] > '9') {
        return false;
    }
    const QByteArray magic = bytes.mid(4, 6);
    return magic == blockMagic || magic == endMagic;
}

QString DecompressBlobText(const QByteArray& bytes, qsizetype limit) {
    if (bytes.isEmpty()) {
        return {};
    }
    if (!HasBzip2Signature(bytes)) {
        return FromAnsi(bytes);
    }
    // Streams written one after another decode as one text, the way the
    // bzip2 program reads them; bytes after the last stream that do not begin
    // another one are ignored, as it does.
    const auto startsStream = [](const char* data, unsigned size) {
        return size >= 4 && std::memcmp(data, "BZh", 3) == 0 && data[3] >= '1' && data[3] <= '9';
    };
    bz_stream stream{};
    int rc = BZ2_bzDecompressInit(&stream, 0, 0);
    if (rc != BZ_OK) {
        throw TlyError(QStringLiteral("Compressed blob text: %1").arg(Bzip2ErrorText(rc)));
    }
    QByteArray output;
    std::vector<char> chunk(64 * 1024);
    stream.next_in = const_cast<char*>(bytes.constData());
    stream.avail_in = static_cast<unsigned>(bytes.size());
    while (true) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<unsigned>(chunk.size());
        rc = BZ2_bzDecompress(&stream);
        const qsizetype produced = static_cast<qsizetype>(chunk.size()) - stream.avail_out;
        if (output.size() + produced > limit) {
            BZ2_bzDecompressEnd(&stream);
            throw TlyError(QStringLiteral("Compressed blob text decompresses to more than %1 bytes")
                               .arg(limit));
        }
        output.append(chunk.data(), produced);
        if (rc == BZ_STREAM_END) {
            char* next = stream.next_in;
            const unsigned left = stream.avail_in;
            BZ2_bzDecompressEnd(&stream);
            if (!startsStream(next, left)) {
                break;
            }
            stream = bz_stream{};
            rc = BZ2_bzDecompressInit(&stream, 0, 0);
            if (rc != BZ_OK) {
                throw TlyError(QStringLiteral("Compressed blob text: %1").arg(Bzip2ErrorText(rc)));
            }
            stream.next_in = next;
            stream.avail_in = left;
            continue;
        }
        if (rc != BZ_OK) {
            BZ2_bzDecompressEnd(&stream);
            throw TlyError(
                QStringLiteral("Compressed blob text cannot be read: %1").arg(Bzip2ErrorText(rc)));
        }
        // Input used up while output room is left: the stream is cut short.
        if (stream.avail_in == 0 && stream.avail_out != 0) {
            BZ2_bzDecompressEnd(&stream);
            throw TlyError(QStringLiteral("Compressed blob text cannot be read: %1")
                               .arg(Bzip2ErrorText(BZ_UNEXPECTED_EOF)));
        }
    }
    if (output.size() >= 3 && output.startsWith(QByteArray(kByteOrderMark, 3))) {
        // Only the mark that CompressBlobText writes is removed; a text of
        // its own that begins with U+FEFF keeps it.
        return FromUtf8Exact(QByteArrayView(output).sliced(3));
    }
    return FromAnsi(output);
}

}  // namespace tly
