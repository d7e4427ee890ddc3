/*
 * Turns the bytes of a buffered file into lines of text. StartReading inspects the first bytes,
 * picks one line-reading method for the encoding and stores it in readLine_, which both ReadLine
 * and the footer scan call. ANSI and UTF-8 lines share one byte-level scanner and differ only in
 * how its bytes are decoded, while UTF-16 lines are assembled unit by unit in a scanner of their
 * own. Both scanners follow the terminator set built by SetLineTerminator and advance
 * FCurrentLine. The terminators, header and footer counts and Encoding must be set before
 * StartReading, because its footer scan already reads lines with them.
 */
#include "TlyFileReader.h"

#include "AnsiCodePage.h"
#include "TlyError.h"
#include "tlytools.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace tly {
namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char16_t kUnitCR = 13;
constexpr char16_t kUnitLF = 10;

// The footer search looks at the last 64 KiB first and widens by 64 KiB at a
// time; past 1 MiB the window doubles instead, so that a file whose end holds
// very long lines is not read again and again in full.
constexpr qint64 kFooterStep = 65536;
constexpr qint64 kFooterLinearLimit = 16 * kFooterStep;

const QString kReadError = QStringLiteral("Read error");

// First byte of [data, data + size) that is CR or LF; null when none.
const char* FindCRorLF(const char* data, qint64 size) {
    // LF is looked for first so that the CR search can stop there. In "ab\r\ncd" LF is at 3, so CR
    // is sought in the first 3 bytes and found at 2, which is returned. Without a CR before it the
    // LF is the answer, and null means that neither byte occurs.
    const auto* lf = static_cast<const char*>(std::memchr(data, kLF, static_cast<size_t>(size)));
    const qint64 limit = lf != nullptr ? lf - data : size;
    const auto* cr = static_cast<const char*>(std::memchr(data, kCR, static_cast<size_t>(limit)));
    return cr != nullptr ? cr : lf;
}

}  // namespace

TtlyFileReader::TtlyFileReader(const QString& fileName, int bufferSize)
    : TBufferedFileReader(fileName, bufferSize) {
    // The terminator set is empty until this call. With an empty set no byte would end a line, and
    // single-byte reading would run to the end of data and throw there.
    SetLineTerminator(QString());
}

void TtlyFileReader::SetLineTerminator(const QString& text) {
    TLineTerminators kinds;
    for (const QString& token : SplitString(text, QStringLiteral(","))) {
        if (token == QLatin1String("{CR}+{LF}")) {
            kinds.Add(TLineTerminator::eolCRLF);
        } else if (token == QLatin1String("{LF}")) {
            kinds.Add(TLineTerminator::eolLF);
        } else if (token == QLatin1String("{CR}")) {
            kinds.Add(TLineTerminator::eolCR);
        } else if (token == QLatin1String("{EOF}")) {
            kinds.Add(TLineTerminator::eolEOF);
        } else if (token == QLatin1String("{LF}+{CR}")) {
            kinds.Add(TLineTerminator::eolLFCR);
        } else if (token.size() == 1 && token[0] == QChar(0)) {
            kinds.Add(TLineTerminator::eolZERO);
        } else {
            // Tokens must match exactly, so "{lf}" also ends up here. The kind is added to the
            // others rather than replacing them: "{LF},x" accepts both LF and CR+LF.
            kinds.Add(TLineTerminator::eolCRLF);
        }
    }
    kinds.Add(TLineTerminator::eolEOF);
    FLineTerminator = kinds;

    // A pair is found by its first byte, so CR+LF needs a scan for CR and LF+CR a scan for LF.
    // With CR+LF alone, a lone LF is not a hit and stays in the text of the line.
    const bool crKind = kinds.Has(TLineTerminator::eolCR) || kinds.Has(TLineTerminator::eolCRLF);
    const bool lfKind = kinds.Has(TLineTerminator::eolLF) || kinds.Has(TLineTerminator::eolLFCR);
    scanCR_ = crKind;
    scanLF_ = lfKind;
    // NUL is scanned for only when no CR or LF kind is present; next to one of them a NUL byte is
    // ordinary line content.
    scanNUL_ = !crKind && !lfKind && kinds.Has(TLineTerminator::eolZERO);
    FNewLineChars.reset();
    if (scanCR_) {
        FNewLineChars.set(static_cast<unsigned char>(kCR));
    }
    if (scanLF_) {
        FNewLineChars.set(static_cast<unsigned char>(kLF));
    }
    if (scanNUL_) {
        FNewLineChars.set(0);
    }
}

void TtlyFileReader::StartReading() {
    SetPosition(0);
    unsigned char mark[6] = {};
    const qint64 count = Read(mark, sizeof mark);
    FEncoding = TTlyFileEncoding::ftAsci;
    if (count >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        FEncoding = TTlyFileEncoding::ftUTF16LSB;
    }
    if (count >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
        FEncoding = TTlyFileEncoding::ftUTF16MSB;
    }
    if (count >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        FEncoding = TTlyFileEncoding::ftUTF8;
    }
    // This test has to follow the UTF-16 one, since the UTF-32 mark begins with the same FF FE and
    // must overwrite that result. The count matters as well: in a file of just FF FE the rest of
    // the array is zero from its initialisation, and only count >= 4 keeps it UTF-16.
    if (count >= 4 && mark[0] == 0xFF && mark[1] == 0xFE && mark[2] == 0 && mark[3] == 0) {
        FEncoding = TTlyFileEncoding::ftUTF32LSB;
    }
    if (count >= 4 && mark[0] == 0 && mark[1] == 0 && mark[2] == 0xFE && mark[3] == 0xFF) {
        FEncoding = TTlyFileEncoding::ftUTF32MSB;
    }
    qint64 start = 0;
    switch (FEncoding) {
        case TTlyFileEncoding::ftUTF8:
            start = 3;
            break;
        case TTlyFileEncoding::ftUTF16LSB:
        case TTlyFileEncoding::ftUTF16MSB:
            start = 2;
            break;
        case TTlyFileEncoding::ftUTF32LSB:
        case TTlyFileEncoding::ftUTF32MSB:
            start = 4;
            break;
        default:
            start = 0;
            break;
    }
    // The start offset is already fixed by the mark found, so an override changes the decoding but
    // not the number of bytes skipped. A file beginning with FF FE and forced to UTF-8 still
    // starts at byte 2.
    if (Encoding != TTlyFileEncoding::ftAuto) {
        FEncoding = Encoding;
    }
    switch (FEncoding) {
        case TTlyFileEncoding::ftUTF8:
            readLine_ = &TtlyFileReader::ReadUtf8Line;
            break;
        case TTlyFileEncoding::ftUTF16LSB:
            readLine_ = &TtlyFileReader::ReadUtf16LELine;
            break;
        case TTlyFileEncoding::ftUTF16MSB:
            readLine_ = &TtlyFileReader::ReadUtf16BELine;
            break;
        // Besides plain ANSI files, both UTF-32 encodings take this path and are read byte by
        // byte.
        default:
            readLine_ = &TtlyFileReader::ReadAnsiLine;
            break;
    }
    ansiDecoder_ = QStringDecoder(AnsiCodePageName().toLatin1().constData());

    // The searches call readLine_, so the method and the decoder have to be in place by now. One
    // line more than the footer gives the start of the last data line; the widening to qint64
    // keeps the + 1 from overflowing an int.
    FLastLinePosition = FooterSearch(qint64(FFooterLines) + 1);
    FFooterPosition = FFooterLines > 0 ? FooterSearch(FFooterLines) : GetSize();
    // The searches moved the position and counted every line they read, so both are set back here.
    // Without the reset IsHeaderLine would compare against a count that includes the scanned
    // lines.
    SetPosition(start);
    FCurrentLine = 0;
}

// Collects the end position of each line in the window; the start of the last n lines is the end
// of the line before them, so n + 1 ends are needed. With five lines of 10 bytes and n = 2 the
// ends kept are 30, 40 and 50, and the result is 30, where line four begins.
qint64 TtlyFileReader::FooterSearch(qint64 footerLines) {
    const auto wanted = static_cast<size_t>(std::max<qint64>(footerLines, 0));
    const qint64 size = GetSize();
    qint64 offset = 0;
    for (;;) {
        offset = offset < kFooterLinearLimit ? offset + kFooterStep : offset * 2;
        // The window may open in the middle of a line. That does no harm to the count, as only
        // line ends are recorded and the window's own start is not taken for the start of a line.
        SetPosition(size < offset ? 0 : size - offset);
        // Positions after the lines read; only the last wanted + 1 matter.
        std::deque<qint64> positions;
        try {
            while (!EndOfData()) {
                (this->*readLine_)();
                positions.push_back(GetPosition());
                if (positions.size() > wanted + 1) {
                    positions.pop_front();
                }
            }
        } catch (const TlyError&) {
            // A read that fails ends the scan; the lines found so far count.
        }
        if (positions.size() > wanted) {
            return positions[positions.size() - wanted - 1];
        }
        // The window already covered the whole file, which therefore has no line before the wanted
        // ones: they begin at 0. Otherwise the next, wider window is scanned from its start with
        // an empty list.
        if (size < offset) {
            return 0;
        }
    }
}

QString TtlyFileReader::ReadLine() {
    return (this->*readLine_)();
}

QByteArray TtlyFileReader::ReadLn() {
    const QByteArrayView line = ReadSingleByteLine();
    // The bytes are copied because the view may point into the read buffer, which the next read
    // can overwrite.
    return QByteArray(line.data(), line.size());
}

QString TtlyFileReader::ReadLnUTF8() {
    return FromUtf8Exact(ReadSingleByteLine());
}

QString TtlyFileReader::ReadAnsiLine() {
    const QByteArrayView line = ReadSingleByteLine();
    // The decoder is invalid when Qt has no converter for the code page's name; FromAnsi then does
    // the conversion.
    if (!ansiDecoder_.isValid()) {
        return FromAnsi(line);
    }
    return ansiDecoder_.decode(line);
}

QString TtlyFileReader::ReadUtf8Line() {
    return FromUtf8Exact(ReadSingleByteLine());
}

QString TtlyFileReader::ReadUtf16LELine() {
    return ReadUtf16Line(false);
}

QString TtlyFileReader::ReadUtf16BELine() {
    return ReadUtf16Line(true);
}

QByteArrayView TtlyFileReader::ReadSingleByteLine() {
    using K = TLineTerminator;
    const TLineTerminators kinds = FLineTerminator;
    lineBytes_.clear();
    // Bytes of the line that still stand in the read buffer, not yet copied
    // to lineBytes_; copied before the buffer can be refilled.
    const char* pending = nullptr;
    qint64 pendingSize = 0;
    const auto flush = [&] {
        if (pendingSize > 0) {
            lineBytes_.append(pending, static_cast<size_t>(pendingSize));
        }
        pending = nullptr;
        pendingSize = 0;
    };
    const auto append = [&](const char* data, qint64 size) {
        if (size == 0) {
            return;
        }
        // Bytes that directly follow the pending ones in the buffer only lengthen the range. A
        // line that lies within one buffer fill is thus never copied, even when it contains a CR
        // that turned out to be text.
        if (pendingSize > 0 && pending + pendingSize == data) {
            pendingSize += size;
            return;
        }
        flush();
        pending = data;
        pendingSize = size;
    };

    for (;;) {
        if (BufferAvailable() == 0) {
            flush();
            if (!Fill()) {
                // SetLineTerminator puts eolEOF in every set, so running out of bytes ends the
                // line. A call made at the end of data therefore returns an empty line, and counts
                // it.
                if (kinds.Has(K::eolEOF)) {
                    break;
                }
                throw TlyError(kReadError);
            }
        }
        // The run up to the next new-line byte, or the whole buffer.
        const char* data = BufferData();
        const qint64 available = BufferAvailable();
        const char* hit = nullptr;
        if (scanCR_ && scanLF_) {
            hit = FindCRorLF(data, available);
        } else if (scanCR_ || scanLF_ || scanNUL_) {
            const char wanted = scanCR_ ? kCR : scanLF_ ? kLF : '\0';
            hit =
                static_cast<const char*>(std::memchr(data, wanted, static_cast<size_t>(available)));
        }
        const qint64 run = hit != nullptr ? hit - data : available;
        append(data, run);
        Consume(run);
        if (hit == nullptr) {
            continue;
        }

        const char ch = *hit;
        Consume(1);
        const bool isCR = ch == kCR;
        const bool isLF = ch == kLF;
        // These bytes end the line without a look at what follows. When the matching pair is also
        // in the set, the next byte must be checked first, or the second half of the pair would
        // start the next line.
        if ((isLF && kinds.Has(K::eolLF) && !kinds.Has(K::eolLFCR)) ||
            (isCR && kinds.Has(K::eolCR) && !kinds.Has(K::eolCRLF)) ||
            (ch == '\0' && kinds.Has(K::eolZERO))) {
            break;
        }
        if ((isLF && kinds.Has(K::eolLFCR)) || (isCR && kinds.Has(K::eolCRLF))) {
            const bool single = isLF ? kinds.Has(K::eolLF) : kinds.Has(K::eolCR);
            const char partner = isLF ? kCR : kLF;
            bool refilled = false;
            // The possible partner may lie in the next buffer fill. Pending bytes are saved first,
            // and after Fill the pointer hit no longer refers to this byte, so from here on the
            // copy in ch is used.
            if (BufferAvailable() == 0) {
                flush();
                refilled = true;
                if (!Fill()) {
                    if (single) {
                        break;
                    }
                    lineBytes_.push_back(ch);
                    continue;  // at the end of data: the line is complete
                }
            }
            // The next byte is consumed only if it completes the pair. For "a\r\r\n" with CR+LF
            // the first CR becomes text and the second, still unread, starts the real pair, giving
            // the line "a\r".
            if (*BufferData() == partner) {
                Consume(1);
                break;
            }
            if (single) {
                break;
            }
            // Not a pair: ch belongs to the line and the next byte is read anew.
            if (refilled) {
                lineBytes_.push_back(ch);
            } else {
                append(hit, 1);
            }
            continue;
        }
        append(hit, 1);  // any other new-line byte belongs to the line
    }
    ++FCurrentLine;
    // Nothing was copied, so the line is handed out straight from the buffer. Otherwise the tail
    // still pending has to be joined to the saved part first.
    if (lineBytes_.empty()) {
        return QByteArrayView(pending, pendingSize);
    }
    flush();
    return QByteArrayView(lineBytes_.data(), static_cast<qsizetype>(lineBytes_.size()));
}

// The set's eolEOF and eolZERO are not consulted here: the end of data ends a line whatever the
// set holds, and a NUL unit is text.
QString TtlyFileReader::ReadUtf16Line(bool bigEndian) {
    using K = TLineTerminator;
    const TLineTerminators kinds = FLineTerminator;
    const auto unitAt = [bigEndian](const char* p) -> char16_t {
        const auto b0 = static_cast<unsigned char>(p[0]);
        const auto b1 = static_cast<unsigned char>(p[1]);
        return bigEndian ? char16_t((b0 << 8) | b1) : char16_t(b0 | (b1 << 8));
    };
    // One code unit; a short read throws "Read error".
    const auto readUnit = [&]() -> char16_t {
        if (BufferAvailable() >= 2) {
            const char16_t unit = unitAt(BufferData());
            Consume(2);
            return unit;
        }
        // Fewer than two bytes are buffered, so the unit may be split between two fills; ReadStr
        // fetches it as a whole.
        const QByteArray bytes = ReadStr(2);
        return unitAt(bytes.constData());
    };
    QString line;
    line.reserve(100);
    const auto appendUnit = [&line](char16_t unit) { line.append(QChar(unit)); };

    for (;;) {
        // The run of whole units in the buffer that are neither CR nor LF.
        const char* data = BufferData();
        const qint64 available = BufferAvailable();
        qint64 run = 0;
        // Only whole units are taken. With 7 bytes available and no line end the run is 6 bytes,
        // or three units, and the odd byte is left for readUnit.
        while (run + 2 <= available) {
            const char16_t unit = unitAt(data + run);
            if (unit == kUnitCR || unit == kUnitLF) {
                break;
            }
            run += 2;
        }
        if (run > 0) {
            const qsizetype old = line.size();
            line.resize(old + run / 2);
            // The pointer is taken after resize, which may move the string's storage.
            char16_t* out = reinterpret_cast<char16_t*>(line.data()) + old;
            for (qint64 i = 0; i < run; i += 2) {
                *out++ = unitAt(data + i);
            }
            Consume(run);
            if (EndOfData()) {
                break;
            }
            continue;
        }

        const char16_t unit = readUnit();
        const bool isCR = unit == kUnitCR;
        const bool isLF = unit == kUnitLF;
        if (!isCR && !isLF) {
            appendUnit(unit);
            if (EndOfData()) {
                break;
            }
            continue;
        }
        if ((isLF && kinds.Has(K::eolLF) && !kinds.Has(K::eolLFCR)) ||
            (isCR && kinds.Has(K::eolCR) && !kinds.Has(K::eolCRLF))) {
            break;
        }
        if ((isLF && kinds.Has(K::eolLFCR)) || (isCR && kinds.Has(K::eolCRLF))) {
            const bool single = isLF ? kinds.Has(K::eolLF) : kinds.Has(K::eolCR);
            if (EndOfData()) {
                if (!single) {
                    appendUnit(unit);
                }
                break;
            }
            const char16_t next = readUnit();
            if (next == (isLF ? kUnitCR : kUnitLF)) {
                break;
            }
            // The unit just read may begin the next line or be the first half of a real pair, as
            // the second CR in CR CR LF, so it has to be read again.
            SetPosition(GetPosition() - 2);  // put the following unit back
            if (single) {
                break;
            }
            appendUnit(unit);
            continue;
        }
        // The run above stops at every CR and LF, whatever the set says. One that is not a
        // terminator here, such as CR when only LF ends lines, is put into the line.
        appendUnit(unit);
        if (EndOfData()) {
            break;
        }
    }
    ++FCurrentLine;
    return line;
}

}  // namespace tly
