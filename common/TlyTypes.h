// Records, enumerations and arrays that the programs of the suite exchange
// with the shared library and with the repository.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tly {

// ---------------------------------------------------------------------------
// Enumerations. Each is stored in one byte as the ordinal of its table; the
// parameter text writes every enumeration as its ordinal in decimal.
// ---------------------------------------------------------------------------

enum class TDataSourceType : std::uint8_t {
    dsNone, dsText, dsODBC, dsDbf, dsAccess, dsExcel, dsSqlServer, dsOracle, dsEntered,
    dsMySql, dsPostgreSQL, dsInterbase, dsOleDb, dssInsert, dsFileSystem, dsEmail, dsSqLite,
    dsXML, dsSqlServerCE, dsImap, dsHL7, dsTwitter, dsRSS, dsGoogleSpreadsheet, dsFTP, dsSMTP,
    dsPOP3, dsQVX, dsEventLog, dsSalesForce, dsJDBC, dsClarion, dsBrightPearl, dsSugarCRM,
    dsQVD, dsBDE, dsApplication, dsHTTP, dsODATA, dsSMS, dsMQ, dsTDE, dsSlemma,
    dsActiveDirectory, dsJson
};

enum class TTlyFieldType : std::uint8_t {
    tftUnknown, tftInteger, tftFloat, tftString, tftWideString, tftSmallInt, tftTinyInt,
    tftDate, tftSmallDateTime, tftTimeStamp, tftBinary, tftTime
};

enum class TFieldMapingType : std::uint8_t {
    fmtNotMapped, fmtMappedTo, fmtSqlFunction, fmtCalculation, fmtScript
};

enum class TIfNull : std::uint8_t { inIgnore, inDefault, inReject, inAbort };

enum class TOnErrorType : std::uint8_t {
    oeReject, oeSetToNull, oeSetToDefault, oeSetToSysdate, oeDiscard, oeAbort
};

enum class TTlyFileEncoding : std::uint8_t {
    ftAuto, ftAsci, ftUTF8, ftUTF16LSB, ftUTF16MSB, ftUTF32LSB, ftUTF32MSB
};

enum class TXMLTransformationType : std::uint8_t { xttNone, xttXSLT, xttXQUERY };

enum class TTargetTableType : std::uint8_t { ttTable, ttStoredProcedure };

enum class TExcelVersion : std::uint8_t { Excel, Excel2007 };

enum class TAccessVersion : std::uint8_t { Access, Access2007 };

enum class ToraConnectAs : std::uint8_t { ocaNormal, ocaSYSDBA, ocaSYSOPER };

enum class TTlyFunctionType : std::uint8_t {
    tlftAll, tlftString, tlftConversion, tlftFileSystem, tlftNumber, tlftDatetime, tlftMisc,
    tlftMath, tlftVariables, tlftTemplates, tlftProcedures
};

// Number of values of each enumeration: an ordinal at or above it is no value
// of the type.
template <typename E> struct EnumSize;
template <> struct EnumSize<TDataSourceType> { static constexpr int value = 45; };
template <> struct EnumSize<TTlyFieldType> { static constexpr int value = 12; };
template <> struct EnumSize<TFieldMapingType> { static constexpr int value = 5; };
template <> struct EnumSize<TIfNull> { static constexpr int value = 4; };
template <> struct EnumSize<TOnErrorType> { static constexpr int value = 6; };
template <> struct EnumSize<TTlyFileEncoding> { static constexpr int value = 7; };
template <> struct EnumSize<TXMLTransformationType> { static constexpr int value = 3; };
template <> struct EnumSize<TTargetTableType> { static constexpr int value = 2; };
template <> struct EnumSize<TExcelVersion> { static constexpr int value = 2; };
template <> struct EnumSize<TAccessVersion> { static constexpr int value = 2; };
template <> struct EnumSize<ToraConnectAs> { static constexpr int value = 3; };
template <> struct EnumSize<TTlyFunctionType> { static constexpr int value = 11; };

// The enumeration value of an ordinal, or nothing when the ordinal lies
// outside the enumeration (an ordinal is never masked into another value).
template <typename E>
constexpr std::optional<E> EnumFromOrdinal(long long ordinal) {
    if (ordinal < 0 || ordinal >= EnumSize<E>::value) {
        return std::nullopt;
    }
    return static_cast<E>(ordinal);
}

template <typename E>
constexpr int Ordinal(E value) {
    return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// One source or target connection: 110 fields in a fixed order. A default
// constructed record has every text empty, every number 0 and every flag
// false; the parser's defaults exist only in records it filled.
// ---------------------------------------------------------------------------
struct TReaderConnection {
    QString Description;                 // 1
    std::int32_t ConnectionID = 0;       // 2
    std::int32_t ReaderID = 0;           // 3
    TDataSourceType ConnectionType = TDataSourceType::dsNone;  // 4
    bool UseTablesMask = false;          // 5
    QString TablesMask;                  // 6
    bool UseFilesMask = false;           // 7
    QString FilesMask;                   // 8
    QString SourceFile;                  // 9
    QString Directory;                   // 10
    bool SearchInSubdirectories = false; // 11
    bool ReadFileContent = false;        // 12
    TTlyFileEncoding FileEncoding = TTlyFileEncoding::ftAuto;  // 13
    bool Delimited = false;              // 14
    QString Delimiter;                   // 15
    QString LineTerminator;              // 16
    QString Quote;                       // 17
    std::uint32_t HeaderLines = 0;       // 18
    std::uint32_t FooterLines = 0;       // 19
    QString OdbcDsnName;                 // 20
    QString Server;                      // 21
    QString DataBase;                    // 22
    QString UserName;                    // 23
    QString Password;                    // 24
    bool IsTable = false;                // 25
    QString Table;                       // 26
    QString Tables;                      // 27
    QString SelectStatement;             // 28
    bool ShowSystemTables = false;       // 29
    bool DisableBulkFetch = false;       // 30
    bool AnsiDriver = false;             // 31
    bool CountRecords = false;           // 32
    bool CrossTable = false;             // 33
    std::uint32_t FirstField = 0;        // 34
    std::uint32_t Blocks = 0;            // 35
    std::uint32_t BlockLength = 0;       // 36
    QString RejectedFile;                // 37
    QString RDelimiter;                  // 38
    QString RQuote;                      // 39
    bool RIncludeReaderName = false;     // 40
    TExcelVersion ExcelVersion = TExcelVersion::Excel;        // 41
    TAccessVersion AccessVersion = TAccessVersion::Access;    // 42
    QString SQL_SEPARATOR;               // 43
    QString SqlBefore;                   // 44
    QString SqlAfter;                    // 45
    std::int32_t Port = 0;               // 46
    std::int32_t DataPort = 0;           // 47
    std::int32_t DataPortFrom = 0;       // 48
    std::int32_t DataPortTo = 0;         // 49
    bool ReadAllTables = false;          // 50
    bool ReadAllData = false;            // 51
    std::uint32_t NoOfTablesToRead = 0;  // 52
    std::uint32_t NoOfRecordsToRead = 0; // 53
    std::int32_t TLS = 0;                // 54
    std::int32_t TimeOut = 0;            // 55
    QString XMLTableTag;                 // 56
    QString XMLRecordTag;                // 57
    TXMLTransformationType XMLTransformationType = TXMLTransformationType::xttNone;  // 58
    QString XMLTransformation;           // 59
    bool XMLIgnoreTags = false;          // 60
    QString SSLCACert;                   // 61
    QString SSLCert;                     // 62
    QString SSLKey;                      // 63
    QString SSLPublicKey;                // 64
    bool LoginRequired = false;          // 65
    bool Passive = false;                // 66
    bool KeepAlive = false;              // 67
    bool UsePublicKey = false;           // 68
    bool UseHostCommand = false;         // 69
    bool AutoLogin = false;              // 70
    bool UseUnicode = false;             // 71
    bool Compress = false;               // 72
    bool TextMode = false;               // 73
    QString SourceFileCreationDate;      // 74
    std::int32_t SourceFileSize = 0;     // 75
    std::int32_t RecordNo = 0;           // 76
    std::int32_t FirstRecord = 0;        // 77
    std::int32_t LastRecord = 0;         // 78
    std::int32_t FirstRecordFile = 0;    // 79
    std::int32_t LastRecordFile = 0;     // 80
    ToraConnectAs OraConnectAs = ToraConnectAs::ocaNormal;  // 81
    std::int32_t GoogleSpreadSheetNo = 0;  // 82
    QString Client_id;                   // 83
    QString Client_Secret;               // 84
    QString Security_Token;              // 85
    QString Environment;                 // 86
    bool UseQueryAll = false;            // 87
    QString Email;                       // 88
    QString SearchString;                // 89
    QString ResponseFile;                // 90
    QString TransformationName;          // 91
    QString PackageName;                 // 92
    TTargetTableType TableType = TTargetTableType::ttTable;  // 93
    QString BDEDriver;                   // 94
    QString BDEParameters;               // 95
    bool AskForPassword = false;         // 96
    bool BasicAuthentication = false;    // 97
    std::int32_t ProxyPort = 0;          // 98
    QString ProxyServer;                 // 99
    QString ProxyUserName;               // 100
    QString ProxyPassword;               // 101
    QString QueueName;                   // 102
    std::int32_t ADSource = 0;           // 103
    bool ADUseMask = false;              // 104
    QString ADMask;                      // 105
    bool ReduceMemory = false;           // 106
    QString SOAPInterface;               // 107
    QString SOAPUrl;                     // 108
    bool HasRootNode = false;            // 109
    QString RootNode;                    // 110

    bool operator==(const TReaderConnection&) const = default;
};

// The platform's SQL time stamp; Fractions holds milliseconds.
struct TSQLTimeStamp {
    std::uint16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t Day = 0;
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
    std::uint16_t Second = 0;
    std::uint32_t Fractions = 0;

    bool operator==(const TSQLTimeStamp&) const = default;
};

// One component of a parsed date or time.
struct TDTItem {
    QString StrValue;            // letters of a month name or a time designator
    std::uint16_t value = 0;     // the number read
    std::uint8_t digits = 0;     // number of digits read
    bool parsed = false;         // a digit was read
};

// Indexed in the order of the format letters Y, M, D, H, N, S, F, T.
using DItems = std::array<TDTItem, 8>;

struct TDateFRecord {
    std::int32_t Index = 0;
    std::int32_t ChacterIndex = 0;
};
using TDateFRecords = std::vector<TDateFRecord>;

// One mapped field of a source or target. The raw value buffers and driver
// binding pointers of the original record are left out: no program reads
// them, and a record copied by value must not carry pointers into another
// record's storage.
struct TTLYFieldDef {
    TDateFRecords DR;
    DItems Items;
    QVariant VarValue;
    TSQLTimeStamp TimeStampValue;
    std::int16_t ODBCDataType = 0;
    std::int32_t FieldNo = 0;
    std::int32_t ArrayID = 0;
    std::int32_t Length = 0;
    std::int32_t Scale = 0;
    std::int32_t MappedToId = 0;
    std::int32_t tag1 = 0;
    std::int32_t Precision = 0;
    std::int32_t Size = 0;
    std::int32_t InsertPID = 0;
    std::int32_t UpdatePID = 0;
    std::int32_t DeletePID = 0;
    std::int32_t CountPID = 0;
    QString FieldName;
    QString DataType;
    QString StrValue;
    QString MappedTo;
    QString Expression;
    QString Format;
    QString DBDefault;
    QString Remark;
    QString Default;
    QString ErrorMessage;
    QByteArray AnsiStrValue;
    std::int16_t ValueType = 0;
    std::int16_t ParamType = 0;
    TTlyFieldType ValFieldType = TTlyFieldType::tftUnknown;
    TTlyFieldType FieldType = TTlyFieldType::tftUnknown;
    TIfNull IfNull = TIfNull::inIgnore;
    TOnErrorType IfError = TOnErrorType::oeReject;
    TFieldMapingType MappingType = TFieldMapingType::fmtNotMapped;
    bool PK = false;
    bool Key = false;
    bool Mandatory = false;
    bool QuoteValue = false;
    bool ValueIsNull = false;
    bool IsBlob = false;
    bool IsDate = false;
};
using TTLYFieldDefs = std::vector<TTLYFieldDef>;

// One field value of a row, a row, and a table of rows.
struct TTrValue {
    std::int32_t FieldID = 0;
    QString FieldName;
    QString StrValue;
    bool ValueIsNull = false;

    bool operator==(const TTrValue&) const = default;
};
using TTrValues = std::vector<TTrValue>;
using TTrValuesA = std::vector<TTrValues>;

// The result of the split helpers.
using StringArray = std::vector<QString>;

// Row callback of the connectors: a handler that sets Abort stops the reading.
using TSetDataAEvent = std::function<void(const TTrValues& Value, bool& Abort)>;

// Stream callback through which a writer hands over its output stream.
using TSaveToStreamEvent = std::function<void(QIODevice& Stream)>;

// Catalogue of the expression editor's functions.
struct TTlyFunction {
    QString Name;
    QString Example;
    QString Description;
    TTlyFunctionType FunctionType = TTlyFunctionType::tlftAll;
};
using TTlyFunctions = std::vector<TTlyFunction>;

// A set of function types, one bit per ordinal.
class TTlyFunctionTypes {
public:
    TTlyFunctionTypes() = default;
    TTlyFunctionTypes(std::initializer_list<TTlyFunctionType> types) {
        for (auto t : types) {
            include(t);
        }
    }
    void include(TTlyFunctionType t) { bits_ |= bit(t); }
    void exclude(TTlyFunctionType t) { bits_ &= ~bit(t); }
    bool contains(TTlyFunctionType t) const { return (bits_ & bit(t)) != 0; }
    bool empty() const { return bits_ == 0; }
    bool operator==(const TTlyFunctionTypes&) const = default;

private:
    static std::uint16_t bit(TTlyFunctionType t) {
        return static_cast<std::uint16_t>(1u << Ordinal(t));
    }
    std::uint16_t bits_ = 0;
};

// Progress record of a long copy: which fields the writer fills is up to it.
struct TStatusInfo {
    bool CurrentObject = false;
    QString Source, Target, Started, OperationType, TimeL, Time, RecSec, Records, Inserted,
        Updated, Deleted, Rejected, Filtered, Errors;
    std::int64_t Max = 0;
    std::int64_t Position = 0;
};
// Receives a progress record; the stop flag a handler sets is not consulted.
using TProgresEvent = std::function<void(const TStatusInfo& Value, bool& StopLoad)>;
// Receives one status text.
using TWriteData = std::function<void(const QString& Data)>;

}  // namespace tly
