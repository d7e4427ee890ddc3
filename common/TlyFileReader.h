// Reads a text file line by line through a read buffer: recognises the
// byte-order mark, decodes ANSI, UTF-8 or UTF-16, ends lines at a chosen set
// of terminators, and tells whether the line just read is a header line, the
// last data line or a footer line. The footer is found by scanning the end of
// the file backwards.
//
// Typical use: construct, set Encoding when the caller knows it,
// SetLineTerminator, set the header and footer lines, StartReading, then
// while !EndOfData(): ReadLine, skip it while IsHeaderLine, stop at
// IsFooterLine. A reader belongs to the thread that created it.
#pragma once

#include "BufferedFileReader.h"
#include "TlyTypes.h"

#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <string>

namespace tly {

enum class TLineTerminator : std::uint8_t {
    eolEOF,       // the end of data ends the last line
    eolEOFAtEOF,  // a Ctrl-Z byte at the end of data (never set here)
    eolCR,
    eolLF,
    eolCRLF,
    eolLFCR,
    eolZERO  // a NUL byte
};

// A set of line-terminator kinds, kept as bits 0 to 6.
class TLineTerminators {
  public:
    constexpr bool Has(TLineTerminator kind) const { return (bits_ & Bit(kind)) != 0; }
    constexpr void Add(TLineTerminator kind) { bits_ = std::uint8_t(bits_ | Bit(kind)); }
    constexpr std::uint8_t Bits() const { return bits_; }
    friend constexpr bool operator==(TLineTerminators, TLineTerminators) = default;

  private:
    static constexpr std::uint8_t Bit(TLineTerminator kind) {
        return std::uint8_t(1u << static_cast<unsigned>(kind));
    }
    std::uint8_t bits_ = 0;
};

class TtlyFileReader : public TBufferedFileReader {
  public:
    // See TBufferedFileReader: quotes removed, "<CommonDocumentsDir>"
    // expanded; throws TlyError("File open error"). The terminators start as
    // an empty SetLineTerminator text gives them (CR+LF and end of data).
    TtlyFileReader(const QString& fileName, int bufferSize);

    // Sets the terminators from a comma-separated list of the tokens
    // "{CR}+{LF}", "{LF}", "{CR}", "{EOF}", "{LF}+{CR}" and the one-character
    // NUL text; any other token stands for CR+LF. The end of data always
    // ends the last line. Call it before StartReading.
    void SetLineTerminator(const QString& text);

    // Detects the encoding from the byte-order mark (Encoding, when not
    // ftAuto, overrides it but the mark is still skipped), locates the last
    // data line and the footer, and places the position at the first line.
    // Call it once, after setting Encoding, HeaderLines and FooterLines.
    void StartReading();

    // The next line as text, decoded as the encoding in force says.
    QString ReadLine();
    // The next line's bytes as they are (single-byte reading).
    QByteArray ReadLn();
    // The next line's bytes decoded as UTF-8 (single-byte reading).
    QString ReadLnUTF8();

    // About the line just read.
    bool IsHeaderLine() const { return FCurrentLine <= FHeaderLines; }
    bool IsFooterLine() const { return FFooterLines > 0 && GetPosition() > FFooterPosition; }
    bool IsLastLine() const { return GetPosition() > FLastLinePosition; }

    int FooterLines() const { return FFooterLines; }
    void SetFooterLines(int value) { FFooterLines = value; }
    int HeaderLines() const { return FHeaderLines; }
    void SetHeaderLines(int value) { FHeaderLines = value; }
    int CurrentLine() const { return FCurrentLine; }
    void SetCurrentLine(int value) { FCurrentLine = value; }
    TLineTerminators LineTerminator() const { return FLineTerminator; }
    const TByteCharSet& NewLineChars() const { return FNewLineChars; }
    // The encoding in force after StartReading.
    TTlyFileEncoding FileEncoding() const { return FEncoding; }
    qint64 FooterPosition() const { return FFooterPosition; }
    qint64 LastLinePosition() const { return FLastLinePosition; }

    // ftAuto lets the byte-order mark decide; set before StartReading.
    TTlyFileEncoding Encoding = TTlyFileEncoding::ftAuto;

  private:
    using TReadLine = QString (TtlyFileReader::*)();

    QString ReadAnsiLine();
    QString ReadUtf8Line();
    QString ReadUtf16LELine();
    QString ReadUtf16BELine();
    QString ReadUtf16Line(bool bigEndian);
    // The next line's bytes by the single-byte procedure. The view points
    // into the read buffer or into lineBytes_ and is valid until the next read.
    QByteArrayView ReadSingleByteLine();
    // Where the last `footerLines` lines begin, found by scanning the end of
    // the file in growing windows.
    qint64 FooterSearch(qint64 footerLines);

    qint64 FFooterPosition = 0;
    qint64 FLastLinePosition = 0;
    int FFooterLines = 0;
    int FCurrentLine = 0;
    int FHeaderLines = 0;
    TLineTerminators FLineTerminator;
    TByteCharSet FNewLineChars;
    TTlyFileEncoding FEncoding = TTlyFileEncoding::ftAsci;
    TReadLine readLine_ = &TtlyFileReader::ReadAnsiLine;

    // The new-line bytes for the fast scan: CR and/or LF, or NUL.
    bool scanCR_ = false;
    bool scanLF_ = false;
    bool scanNUL_ = false;
    std::string lineBytes_;  // a line that spans buffer refills
    QStringDecoder ansiDecoder_;
};

}  // namespace tly
