/*
 * Reads a regular file through a buffer that covers one stretch of it, and keeps the logical
 * position as the buffer's file offset plus an index into the buffer. The reading methods loop
 * over the same steps: Fill makes bytes available, they are copied out, and Consume moves the
 * index. File reads name their offset explicitly, so the descriptor's own offset plays no part and
 * a search ahead cannot disturb the position.
 */
#include "BufferedFileReader.h"

#include "TlyError.h"
#include "tlytools.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tly {
namespace {

const QString kReadError = QStringLiteral("Read error");

// pread that retries when a signal interrupts it; -1 on an error.
qint64 ReadAt(int fd, char* buffer, qint64 size, qint64 position) {
    for (;;) {
        const ssize_t count = ::pread(fd, buffer, static_cast<size_t>(size), position);
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}

}  // namespace

// A buffer size below 1 is raised to 1, because a read of zero bytes would look like the end of
// the data.
TBufferedFileReader::TBufferedFileReader(const QString& fileName, int bufferSize)
    : fileName_(ExpandPath(fileName)), buffer_(static_cast<size_t>(std::max(bufferSize, 1))) {
    // Opened without waiting, so that a FIFO cannot block the open; only a
    // regular file is read (a FIFO or a device such as /dev/zero has no end).
    fd_ = ::open(QFile::encodeName(fileName_).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        throw TlyError(QStringLiteral("File open error"));
    }
    struct stat info {};
    const bool statted = ::fstat(fd_, &info) == 0;
    // The descriptor is closed here by hand, since a destructor does not run for an object whose
    // constructor throws.
    if (!statted || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        if (!statted || S_ISDIR(info.st_mode)) {
            throw TlyError(QStringLiteral("File open error"));
        }
        throw TlyError(
            QStringLiteral("File open error: \"%1\" is not a regular file").arg(fileName_));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TBufferedFileReader::~TBufferedFileReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// A target inside the buffer, its end included, only moves the index. With 50 bytes buffered from
// offset 100, position 150 keeps the buffer and 151 empties it; the next Fill then reads from
// there. A negative position becomes 0, and one past the end of the file is accepted.
void TBufferedFileReader::SetPosition(qint64 position) {
    position = std::max<qint64>(position, 0);
    if (position >= bufferStart_ && position <= bufferStart_ + bufferLength_) {
        bufferPos_ = position - bufferStart_;
        return;
    }
    bufferStart_ = position;
    bufferLength_ = 0;
    bufferPos_ = 0;
}

qint64 TBufferedFileReader::GetSize() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        throw TlyError(kReadError);
    }
    return info.st_size;
}

bool TBufferedFileReader::Fill() {
    if (bufferPos_ < bufferLength_) {
        return true;
    }
    // The position is taken before the buffer fields change, as it is computed from them. At the
    // end of the data the buffer becomes empty at this same position, so a later call asks the
    // file again and finds bytes appended since.
    const qint64 position = GetPosition();
    const qint64 count = ReadAt(fd_, buffer_.data(), static_cast<qint64>(buffer_.size()), position);
    if (count < 0) {
        throw TlyError(kReadError);
    }
    bufferStart_ = position;
    bufferLength_ = count;
    bufferPos_ = 0;
    return count > 0;
}

bool TBufferedFileReader::EndOfData() {
    return !Fill();
}

qint64 TBufferedFileReader::Read(void* buffer, qint64 size) {
    char* out = static_cast<char*>(buffer);
    qint64 done = 0;
    // A request may span several buffers: with 4 bytes left and 10 wanted, the first pass copies 4
    // and the next takes up to 6 from a refilled buffer.
    while (done < size && Fill()) {
        const qint64 take = std::min(size - done, BufferAvailable());
        std::memcpy(out + done, BufferData(), static_cast<size_t>(take));
        Consume(take);
        done += take;
    }
    return done;
}

QByteArray TBufferedFileReader::ReadStr(qint64 size) {
    if (size <= 0) {
        return {};
    }
    QByteArray bytes(size, Qt::Uninitialized);
    const qint64 count = Read(bytes.data(), size);
    if (count < size) {
        throw TlyError(kReadError);
    }
    return bytes;
}

QByteArray TBufferedFileReader::ReadToEnd() {
    QByteArray bytes;
    while (Fill()) {
        bytes.append(BufferData(), BufferAvailable());
        Consume(BufferAvailable());
    }
    return bytes;
}

std::uint8_t TBufferedFileReader::ReadByte() {
    if (!Fill()) {
        throw TlyError(kReadError);
    }
    const auto byte = static_cast<std::uint8_t>(*BufferData());
    Consume(1);
    return byte;
}

qint64 TBufferedFileReader::LocateByteChar(const TByteCharSet& set) {
    // First the buffered bytes, then the rest of the file in blocks of the
    // buffer's size, read aside so that the buffer and position stay put.
    const auto scan = [&set](const char* data, qint64 size) -> qint64 {
        for (qint64 i = 0; i < size; ++i) {
            // The cast matters where char is signed: byte 0xE9 would otherwise become a negative
            // index.
            if (set.test(static_cast<unsigned char>(data[i]))) {
                return i;
            }
        }
        return -1;
    };
    const qint64 buffered = BufferAvailable();
    qint64 hit = scan(BufferData(), buffered);
    if (hit >= 0) {
        return hit;
    }
    std::vector<char> block(buffer_.size());
    // Counts the bytes already searched from the position on. With 10 buffered bytes and a hit at
    // index 3 of the first block, the result is 13.
    qint64 offset = buffered;
    for (;;) {
        const qint64 count =
            ReadAt(fd_, block.data(), static_cast<qint64>(block.size()), GetPosition() + offset);
        if (count < 0) {
            throw TlyError(kReadError);
        }
        if (count == 0) {
            return -1;
        }
        hit = scan(block.data(), count);
        if (hit >= 0) {
            return offset + hit;
        }
        offset += count;
    }
}

}  // namespace tly
