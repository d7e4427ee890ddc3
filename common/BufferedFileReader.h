// A file opened for reading through a read buffer of a chosen size, with a
// 64-bit position that can be read and set. Other processes may read and
// write the file meanwhile; data appended by them is seen once the reader
// has used up what it had.
#pragma once

#include <QByteArray>
#include <QString>

#include <bitset>
#include <cstdint>
#include <vector>

namespace tly {

// A set of byte values.
using TByteCharSet = std::bitset<256>;

class TBufferedFileReader {
  public:
    // Removes one double quote from the end of the name and one from its
    // start, expands "<CommonDocumentsDir>", and opens the file read-only
    // with the sequential-scan hint. Throws TlyError("File open error") when
    // the file cannot be opened (a folder included), and "File open error:
    // ... is not a regular file" for a FIFO, socket or device, which has no
    // end to read to; nothing is left open.
    TBufferedFileReader(const QString& fileName, int bufferSize);
    virtual ~TBufferedFileReader();
    TBufferedFileReader(const TBufferedFileReader&) = delete;
    TBufferedFileReader& operator=(const TBufferedFileReader&) = delete;

    qint64 GetPosition() const { return bufferStart_ + bufferPos_; }
    void SetPosition(qint64 position);
    // The file's current size in bytes.
    qint64 GetSize() const;
    // True when no byte follows the position.
    bool EndOfData();

    // Reads up to `size` bytes; returns how many were read (0 at the end).
    qint64 Read(void* buffer, qint64 size);
    // Reads exactly `size` bytes; throws TlyError("Read error") when fewer
    // are left (the position then stands at the end of the data).
    QByteArray ReadStr(qint64 size);
    // Reads everything from the position to the end of the data.
    QByteArray ReadToEnd();
    // Reads one byte; throws TlyError("Read error") at the end of the data.
    std::uint8_t ReadByte();
    // How many bytes lie between the position and the next byte that belongs
    // to the set; -1 when none follows. The position does not move.
    qint64 LocateByteChar(const TByteCharSet& set);

    const QString& FileName() const { return fileName_; }

  protected:
    // Bytes buffered from the position on, and how many there are.
    const char* BufferData() const { return buffer_.data() + bufferPos_; }
    qint64 BufferAvailable() const { return bufferLength_ - bufferPos_; }
    void Consume(qint64 count) { bufferPos_ += count; }
    // Makes buffered bytes available when none are; false at the end of the
    // data. Replaces the buffer's contents when it reads.
    bool Fill();

  private:
    QString fileName_;
    int fd_ = -1;
    std::vector<char> buffer_;
    qint64 bufferStart_ = 0;   // file position of buffer_[0]
    qint64 bufferLength_ = 0;  // valid bytes in buffer_
    qint64 bufferPos_ = 0;     // next byte to read within buffer_
};

}  // namespace tly
