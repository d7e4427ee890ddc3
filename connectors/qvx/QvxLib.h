// TQVXFile writes and reads one table in the QVX format: a UTF-8 XML table
// header (QvxTableHeader), one NUL byte, then the records as raw bytes. The
// writer produces every value in the dual form (a marker byte, for numbers
// and dates an 8-byte little-endian double, then the text); the reader
// understands the integer, real, packed BCD, text and dual forms.
//
// Writing: set FileName (file mode) or WriteStream and onWriteToStream
// (stream mode); TableName, UsesSeparatorByte; SetNumberOfFields; each
// column's FieldName and ValFieldType; SetDualType(true) when wanted;
// WriteHeader; per record AssignFieldValue (or AssignFieldValue2) for every
// column, then WriteRecord; FinishWriting.
// Reading: FileName; ReadHeader; `while (ReadRecord(row))` sees every record.
//
// Errors: a value cut short by the end of the file, a missing record
// separator or dual marker raise TlyError("Read error"); an unknown dual
// marker or a bad BCD digit raise their own TlyError; failures to create or
// write the output pass to the caller as TlyError. A failed or unfinished
// write never touches an existing file of the same name.
#pragma once

#include "TlyFileReader.h"
#include "TlyTypes.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QSaveFile>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tly {

enum class TqvFieldType : std::uint8_t {
    qvQVX_SIGNED_INTEGER,
    qvQVX_UNSIGNED_INTEGER,
    qvQVX_IEEE_REAL,
    qvQVX_PACKED_BCD,
    qvQVX_BLOB,
    qvQVX_TEXT,
    qvQVX_QV_DUAL
};
enum class TqvFieldExtent : std::uint8_t {
    qvQVX_FIX,
    qvQVX_COUNTED,
    qvQVX_ZERO_TERMINATED,
    qvQVX_QV_SPECIAL
};
enum class TqvFieldNullRepresentation : std::uint8_t {
    qvQVX_NULL_NEVER,
    qvQVX_NULL_ZERO_LENGTH,
    qvQVX_NULL_FLAG_WITH_UNDEFINED_DATA,
    qvQVX_NULL_FLAG_SUPPRESS_DATA
};
enum class TqvFieldAttrType : std::uint8_t {
    qvFAT_UNKNOWN,
    qvFAT_ASCII,
    qvFAT_INTEGER,
    qvFAT_REAL,
    qvFAT_FIX,
    qvFAT_MONEY,
    qvFAT_DATE,
    qvFAT_TIME,
    qvFAT_TIMESTAMP,
    qvFAT_INTERVAL
};

// The header texts of each enumeration, indexed by ordinal.
inline constexpr std::array<const char*, 7> kQvFieldTypeNames = {
    "QVX_SIGNED_INTEGER", "QVX_UNSIGNED_INTEGER", "QVX_IEEE_REAL", "QVX_PACKED_BCD", "QVX_BLOB",
    "QVX_TEXT",           "QVX_QV_DUAL"};
inline constexpr std::array<const char*, 4> kQvFieldExtentNames = {
    "QVX_FIX", "QVX_COUNTED", "QVX_ZERO_TERMINATED", "QVX_QV_SPECIAL"};
inline constexpr std::array<const char*, 4> kQvFieldNullRepresentationNames = {
    "QVX_NULL_NEVER", "QVX_NULL_ZERO_LENGTH", "QVX_NULL_FLAG_WITH_UNDEFINED_DATA",
    "QVX_NULL_FLAG_SUPPRESS_DATA"};
inline constexpr std::array<const char*, 10> kQvFieldAttrTypeNames = {
    "UNKNOWN", "ASCII", "INTEGER", "REAL", "FIX", "MONEY", "DATE", "TIME", "TIMESTAMP", "INTERVAL"};

// A packed BCD value: the number of digits, the sign (bit 7) and the digits
// after the point (bits 0-5), then the digits two per byte, high half first.
struct TBcd {
    std::uint8_t Precision = 0;
    std::uint8_t SignSpecialPlaces = 0;
    std::array<std::uint8_t, 32> Fraction{};
};

// The header and value buffers of one column.
struct TQwField {
    QString FieldName;
    TqvFieldType FieldType = TqvFieldType::qvQVX_SIGNED_INTEGER;
    TqvFieldExtent Extent = TqvFieldExtent::qvQVX_FIX;
    TqvFieldNullRepresentation NullRepresentation = TqvFieldNullRepresentation::qvQVX_NULL_NEVER;
    bool LittleEndian = false;  // header only; data is always little-endian
    std::int32_t CodePage = 0;  // header only
    std::int32_t ByteWidth = 0;
    std::int32_t FixPointDecimals = 0;  // header only
    TqvFieldAttrType FType = TqvFieldAttrType::qvFAT_UNKNOWN;
    QString FTypeName;  // the storage type's text exactly as read
    std::int32_t nDec = 0;
    std::int32_t UseThou = 0;
    QString Fmt;
    QString Dec;
    QString Thou;
    bool BigEndian = false;  // header only
    std::int8_t QVX_SIGNED_INTEGER1 = 0;
    std::int16_t QVX_SIGNED_INTEGER2 = 0;
    std::int32_t QVX_SIGNED_INTEGER4 = 0;
    std::int64_t QVX_SIGNED_INTEGER8 = 0;
    std::uint8_t QVX_UNSIGNED_INTEGER1 = 0;
    std::uint16_t QVX_UNSIGNED_INTEGER2 = 0;
    std::uint32_t QVX_UNSIGNED_INTEGER4 = 0;
    std::uint64_t QVX_UNSIGNED_INTEGER8 = 0;
    float QVX_IEEE_REAL4 = 0;
    double QVX_IEEE_REAL8 = 0;
    TBcd QVX_PACKED_BCD;
    QByteArray QVX_BLOB;
    QByteArray QVX_TEXTUTF8;             // the text that the writer writes
    QString QVX_TEXTUTF16;               // filled by no operation
    const void* ValuePointer = nullptr;  // the buffer of the last assigned value
    std::uint8_t Length1 = 0;
    std::uint16_t Length2 = 0;
    std::uint32_t Length4 = 0;
    std::uint64_t Length8 = 0;
    bool DualType = false;
    std::uint8_t FNumericMarker = 6;
    std::uint8_t FTextMarker = 4;
    std::uint8_t FZeroTerminator = 0;
    // QVX_TEXTUTF8 holds no NUL, as AssignFieldValue found when it made the
    // text; false: the writer looks for NULs in it.
    bool TextNulFree = false;
    QVariant FieldValue;  // invalid: unassigned
    // The number that AssignFieldValue found in FieldValue for a column of
    // type NumberFieldType; the writer works it out again when ValFieldType
    // has changed since.
    std::optional<double> Number;
    TTlyFieldType NumberFieldType = TTlyFieldType::tftUnknown;
    TTlyFieldType ValFieldType = TTlyFieldType::tftUnknown;
};

// Text, counted in 2 bytes, code page 65001, never null, markers 6, 4 and 0.
TQwField DefaultFieldHeader();

class TQVXFile {
  public:
    // Version "1"."0", CreateUtcTime the local clock now, separator bytes on,
    // stream mode off; no streams, reader or fields.
    TQVXFile();
    ~TQVXFile();
    TQVXFile(const TQVXFile&) = delete;
    TQVXFile& operator=(const TQVXFile&) = delete;

    int NumberOfFields() const { return FNumberOfFields; }
    // Resizes Fields and resets every entry to DefaultFieldHeader.
    void SetNumberOfFields(int value);
    // The header text: 12 CR LF lines, one QvxFieldHeader block per column;
    // names and values XML-escaped.
    QString GetXmlHeader() const;
    QString XmlHeader() const { return GetXmlHeader(); }
    // Parses a header text into the table's values and Fields. Each element is
    // parsed on its own: one that does not convert keeps its previous value.
    void SetXmlHeader(const QString& text);
    bool DualType() const { return FDualType; }
    // Copies the flag into every column; true gives every column the dual
    // header.
    void SetDualType(bool value);
    const TSaveToStreamEvent& onWriteToStream() const { return FonWriteToStream; }
    void SetOnWriteToStream(TSaveToStreamEvent handler) { FonWriteToStream = std::move(handler); }
    int CurrentRecordNo() const { return FCurrentRecordNo; }

    // Opens FileName and reads its header; a missing file changes nothing.
    void ReadHeader();
    // Reads the next record into row (resized when shorter than Fields),
    // entry i from column i; true when a record was read, false when none
    // was left (the end-of-file byte or the end of the file where a record
    // would start, or a record of columns that take no bytes).
    bool ReadRecord(TTrValues& row);
    // Read progress in ten-thousandths of the file; 0 for an empty file or
    // when nothing is open.
    int SourceFilePosition();

    // Starts the output and writes the header, every column described as
    // the dual values that WriteRecord writes.
    void WriteHeader();
    // Stores the value for the next record; always true.
    bool AssignFieldValue(int column, const QVariant& value);
    // Sets only the text that the next record writes for the column.
    void AssignFieldValue2(int column, const QString& text);
    void WriteRecord();
    // Ends the output: stream mode hands over the records not yet handed
    // over (possibly none); file mode writes the end-of-file byte and puts
    // the finished file in place of any file of that name.
    void FinishWriting();
    // Frees the buffers, the output (an unfinished file is discarded) and the
    // reader.
    void CloseStreams();

    QString MajorVersion;
    QString MinorVersion;
    QDateTime CreateUtcTime;
    QString TableName;
    bool UsesSeparatorByte = true;
    std::int32_t BlockSize = 0;
    QString FileName;
    std::vector<TQwField> Fields;
    bool WriteStream = false;
    QString FileXmlHeader;  // the header text exactly as read

  private:
    QString FieldHeaderXml(const TQwField& field) const;
    void ParseFieldHeader(const QString& text, TQwField& field);
    // The record's values, after the start-of-record byte when asked, each
    // column's Number worked out again first when its ValFieldType has
    // changed since the value was assigned; WriteFieldValue writes one value
    // and drops any NUL from its text.
    void WriteFields(QByteArray& out, bool startOfRecord);
    void WriteFieldValue(QByteArray& out, const TQwField& field);
    void ReadFieldValue(TQwField& field, TTrValue& value);
    QString ReadText(TQwField& field);
    TQwField& Column(int column);
    void HandOver();
    void FlushFileBuffer();
    // The system's decimal separator in UTF-8, looked up once per output.
    const QByteArray& DecimalSeparatorUtf8();

    std::unique_ptr<QBuffer> FWriteHeaderStream;  // header, then stream-mode records
    std::unique_ptr<QSaveFile> FWriteFileSt;      // file mode: written beside, renamed at the end
    QByteArray FWriteFileStream;   // file mode: bytes not yet written to FWriteFileSt
    QByteArray FDecimalSeparator;  // empty: not looked up yet
    bool FDecimalSeparatorNulFree = true;
    const std::uint8_t FStartOfRecord = 0x1E;
    const std::uint8_t FEndOfFile = 0x1C;
    const std::uint8_t FEndOfHeader = 0x00;
    std::unique_ptr<TtlyFileReader> FReadImportFile;
    bool FEndOfFileRead = false;  // the end-of-file byte was consumed
    std::int32_t FRecordsOut = 0;
    bool FDualType = false;
    TSaveToStreamEvent FonWriteToStream;
    std::int32_t FNumberOfFields = 0;
    std::int32_t FCurrentRecordNo = 0;
};

}  // namespace tly
