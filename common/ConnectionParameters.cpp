/*
 * Turns a comma-separated parameter text into the fields of a connection. An item's place in the
 * text alone decides its field: a table holds one setter per position, and each setter converts
 * the item by the rules of its field's type. Parsing sets a few defaults first and then runs the
 * setters in order until the items run out, so a short text leaves the later fields as they were.
 * A separate step returns a copy of a connection with the common documents placeholder expanded in
 * its listed text fields.
 */
#include "ConnectionParameters.h"

#include "TlyError.h"
#include "tlytools.h"

#include <functional>
#include <limits>

namespace tly {

namespace {

[[noreturn]] void ThrowInteger(const QString& text) {
    throw TlyError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

[[noreturn]] void ThrowBoolean(const QString& text) {
    throw TlyError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

// Reads an optionally signed decimal integer after optional leading blanks;
// `nonZero` tells whether any digit is not 0. Returns false for anything else.
bool ReadInteger(const QString& text, qint64* value, bool* nonZero) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' ')) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Nothing is left after the blanks and sign, so an empty text, blanks alone or a lone "-" is
    // not a number.
    if (i == n) {
        return false;
    }
    qint64 result = 0;
    bool overflow = false;
    bool anyNonZero = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        // Blanks are allowed only in front: "12 " fails here, as does a sign after the first
        // digit.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
        const int digit = c.unicode() - '0';
        anyNonZero = anyNonZero || digit != 0;
        // Tests before multiplying, so the sum itself cannot overflow. With 922337203685477580
        // read so far, a next digit 7 still fits and gives the largest 64-bit value, while 8 sets
        // the flag. The digits are gathered without the sign, so the smallest 64-bit value is
        // refused too. The scan goes on after an overflow, because a later character may still
        // make the text invalid.
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10) {
            overflow = true;
        } else {
            result = result * 10 + digit;
        }
    }
    // Overflow counts only when the caller wants the number. A caller that asks just for nonZero
    // gets an answer for digits of any length.
    if (value) {
        if (overflow) {
            return false;
        }
        *value = negative ? -result : result;
    }
    if (nonZero) {
        *nonZero = anyNonZero;
    }
    return true;
}

template <typename E>
E ToEnum(const QString& text) {
    // Text that is no integer already throws inside StrToIntValue; an integer that is no ordinal
    // of the enum ends in the same message below.
    const std::optional<E> value = EnumFromOrdinal<E>(StrToIntValue(text));
    if (!value) {
        ThrowInteger(text);
    }
    return *value;
}

using Setter = std::function<void(TReaderConnection&, const QString&)>;

// Unescaping works on one item after the split, so a comma that it might produce does not start a
// new item. An empty item is valid here, whereas Bool, Int, Card and Ord throw on one.
Setter Text(QString TReaderConnection::*field) {
    return [field](TReaderConnection& c, const QString& v) { c.*field = UnescapeSpecialChars(v); };
}
Setter Bool(bool TReaderConnection::*field) {
    return [field](TReaderConnection& c, const QString& v) { c.*field = StrToBoolValue(v); };
}
// Only the exact text "-1" gives true. Other items, such as "1", "True" or an empty one, give
// false without an error, unlike Bool.
Setter StrictBool(bool TReaderConnection::*field) {
    return
        [field](TReaderConnection& c, const QString& v) { c.*field = v == QStringLiteral("-1"); };
}
Setter Int(std::int32_t TReaderConnection::*field) {
    return [field](TReaderConnection& c, const QString& v) { c.*field = StrToIntValue(v); };
}
// Cardinal fields keep the 32-bit pattern of the integer read.
Setter Card(std::uint32_t TReaderConnection::*field) {
    // The item must fit a signed 32-bit integer: "-1" is stored as 4294967295, but the text
    // "4294967295" itself throws.
    return [field](TReaderConnection& c, const QString& v) {
        c.*field = static_cast<std::uint32_t>(StrToIntValue(v));
    };
}
template <typename E>
Setter Ord(E TReaderConnection::*field) {
    return [field](TReaderConnection& c, const QString& v) { c.*field = ToEnum<E>(v); };
}

using C = TReaderConnection;

// The field of each position of the parameter text.
const std::vector<Setter>& Positions() {
    // The index in this list is the position in the text, so an entry put in or taken out in the
    // middle shifts the fields after it for texts already stored. The list needs at least
    // kConnectionParameterCount entries, as the parser indexes it without a check. The setters
    // hold member pointers and no object, so one list serves all connections.
    static const std::vector<Setter> positions = {
        Ord(&C::ConnectionType),           // 0
        Bool(&C::UseTablesMask),           // 1
        Text(&C::TablesMask),              // 2
        Text(&C::SourceFile),              // 3
        Text(&C::Directory),               // 4
        Bool(&C::Delimited),               // 5
        Text(&C::Delimiter),               // 6
        Text(&C::Quote),                   // 7
        Card(&C::HeaderLines),             // 8
        Card(&C::FooterLines),             // 9
        Text(&C::OdbcDsnName),             // 10
        Text(&C::Server),                  // 11
        Text(&C::DataBase),                // 12
        Text(&C::UserName),                // 13
        Text(&C::Password),                // 14
        Bool(&C::IsTable),                 // 15
        Text(&C::Table),                   // 16
        Text(&C::Tables),                  // 17
        Text(&C::SelectStatement),         // 18
        Bool(&C::ShowSystemTables),        // 19
        Text(&C::Description),             // 20
        Int(&C::ConnectionID),             // 21
        Bool(&C::UseFilesMask),            // 22
        Text(&C::FilesMask),               // 23
        Bool(&C::CrossTable),              // 24
        Card(&C::FirstField),              // 25
        Card(&C::Blocks),                  // 26
        Card(&C::BlockLength),             // 27
        Text(&C::RDelimiter),              // 28
        Text(&C::RQuote),                  // 29
        Text(&C::LineTerminator),          // 30
        Ord(&C::ExcelVersion),             // 31
        Ord(&C::AccessVersion),            // 32
        Text(&C::SQL_SEPARATOR),           // 33
        Text(&C::SqlBefore),               // 34
        Text(&C::SqlAfter),                // 35
        Bool(&C::DisableBulkFetch),        // 36
        Ord(&C::FileEncoding),             // 37
        Int(&C::Port),                     // 38
        Bool(&C::ReadAllTables),           // 39
        Bool(&C::ReadAllData),             // 40
        Card(&C::NoOfTablesToRead),        // 41
        Card(&C::NoOfRecordsToRead),       // 42
        Text(&C::RejectedFile),            // 43
        Int(&C::TLS),                      // 44
        Text(&C::XMLTableTag),             // 45
        Text(&C::XMLRecordTag),            // 46
        Bool(&C::SearchInSubdirectories),  // 47
        Ord(&C::XMLTransformationType),    // 48
        Text(&C::XMLTransformation),       // 49
        Bool(&C::LoginRequired),           // 50
        Bool(&C::Passive),                 // 51
        Bool(&C::UseHostCommand),          // 52
        Bool(&C::AutoLogin),               // 53
        StrictBool(&C::UseUnicode),        // 54
        StrictBool(&C::Compress),          // 55
        Text(&C::SSLCACert),               // 56
        Text(&C::SSLCert),                 // 57
        Text(&C::SSLKey),                  // 58
        Int(&C::TimeOut),                  // 59
        Ord(&C::OraConnectAs),             // 60
        Int(&C::GoogleSpreadSheetNo),      // 61
        Text(&C::Client_id),               // 62
        Text(&C::Client_Secret),           // 63
        Text(&C::Security_Token),          // 64
        Text(&C::Email),                   // 65
        Text(&C::SearchString),            // 66
        Text(&C::ResponseFile),            // 67
        Bool(&C::XMLIgnoreTags),           // 68
        Text(&C::BDEDriver),               // 69
        Text(&C::BDEParameters),           // 70
        Bool(&C::TextMode),                // 71
        Text(&C::Environment),             // 72
        Int(&C::DataPort),                 // 73
        Int(&C::DataPortFrom),             // 74
        Int(&C::DataPortTo),               // 75
        Bool(&C::AskForPassword),          // 76
        Bool(&C::BasicAuthentication),     // 77
        Int(&C::ProxyPort),                // 78
        Text(&C::ProxyServer),             // 79
        Text(&C::ProxyUserName),           // 80
        Text(&C::ProxyPassword),           // 81
        Bool(&C::UseQueryAll),             // 82
        Text(&C::QueueName),               // 83
        Bool(&C::RIncludeReaderName),      // 84
        Bool(&C::ReadFileContent),         // 85
        Int(&C::ADSource),                 // 86
        Bool(&C::ADUseMask),               // 87
        Text(&C::ADMask),                  // 88
        Bool(&C::ReduceMemory),            // 89
        Text(&C::SOAPInterface),           // 90
        Text(&C::SOAPUrl),                 // 91
        Bool(&C::KeepAlive),               // 92
        Bool(&C::AnsiDriver),              // 93
        Bool(&C::HasRootNode),             // 94
        Text(&C::RootNode),                // 95
        Bool(&C::CountRecords),            // 96
        Bool(&C::UsePublicKey),            // 97
        Text(&C::SSLPublicKey),            // 98
    };
    return positions;
}

// Must stay equal to the index of LineTerminator in the list above.
constexpr int kLineTerminatorPosition = 30;

}  // namespace

std::int32_t StrToIntValue(const QString& text) {
    qint64 value = 0;
    // Reads into 64 bits first and then checks the range, so "2147483648" is refused rather than
    // wrapped to a negative number.
    if (!ReadInteger(text, &value, nullptr) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        ThrowInteger(text);
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t StrToInt64Value(const QString& text) {
    qint64 value = 0;
    if (!ReadInteger(text, &value, nullptr)) {
        ThrowInteger(text);
    }
    return value;
}

// Numbers are tried first: "-1" and "2" give true, "000" and "-0" give false. The words are
// compared without regard to case but also without trimming, so " True" throws while " 1" is
// accepted.
bool StrToBoolValue(const QString& text) {
    bool nonZero = false;
    if (ReadInteger(text, nullptr, &nonZero)) {
        return nonZero;
    }
    if (text.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (text.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    ThrowBoolean(text);
}

void ParseConnectionParameters(const QString& text, TReaderConnection& connection) {
    // An empty text changes nothing; not even the defaults below are set.
    if (text.isEmpty()) {
        return;
    }
    QString rest = text;
    if (rest.startsWith(QStringLiteral("OP="))) {
        rest.remove(0, 3);
    }
    const StringArray items = SplitString(rest, QStringLiteral(","));

    // The defaults come before the loop so that items present in the text override them. A text of
    // 39 items fills positions 0 to 38 and leaves ReadAllTables, at position 39, true. Fields
    // without a default here keep what the caller's connection held.
    connection.ReadAllTables = true;
    connection.ReadAllData = true;
    connection.UseQueryAll = false;
    connection.AnsiDriver = false;
    connection.CountRecords = true;
    connection.ReadFileContent = true;
    connection.RejectedFile =
        QLatin1Char('"') + SpecialFolderPath(CSIDL_COMMON_DOCUMENTS) +
        QStringLiteral("\\NRVS\\Orrin Pipeline Processor\\Logs\\Rejected.tab") + QLatin1Char('"');

    const auto& positions = Positions();
    for (int p = 0; p < kConnectionParameterCount; ++p) {
        // The text ends before this position. Items beyond kConnectionParameterCount are ignored.
        if (static_cast<int>(items.size()) == p) {
            break;
        }
        // A setter that throws ends the parsing with the earlier positions already stored, so the
        // connection is then partly filled.
        positions[p](connection, items[p]);
        // The replacement applies only when the text reaches this position with an empty item; a
        // shorter text leaves LineTerminator alone. It is stored after the setter has run, so it
        // keeps its brace notation.
        if (p == kLineTerminatorPosition && connection.LineTerminator.isEmpty()) {
            connection.LineTerminator = QStringLiteral("{CR}+{LF}");
        }
    }
}

TReaderConnection ExpandConnectionPaths(const TReaderConnection& connection) {
    // The work is done on a copy, so the caller's connection keeps its placeholders. The pointers
    // below must therefore point into the copy.
    TReaderConnection c = connection;
    // A text field missing from this list comes back unchanged; Password, ProxyPassword and
    // Client_Secret are among those. A new field that may hold the placeholder has to be added
    // here.
    for (QString* field : {
             &c.TablesMask,
             &c.FilesMask,
             &c.SourceFile,
             &c.Directory,
             &c.Delimiter,
             &c.LineTerminator,
             &c.Quote,
             &c.OdbcDsnName,
             &c.Server,
             &c.DataBase,
             &c.UserName,
             &c.Table,
             &c.Tables,
             &c.SelectStatement,
             &c.RejectedFile,
             &c.RDelimiter,
             &c.RQuote,
             &c.SQL_SEPARATOR,
             &c.SqlBefore,
             &c.SqlAfter,
             &c.XMLTableTag,
             &c.XMLRecordTag,
             &c.XMLTransformation,
             &c.SSLCACert,
             &c.SSLCert,
             &c.SSLKey,
             &c.SourceFileCreationDate,
             &c.Client_id,
             &c.Environment,
             &c.Email,
             &c.SearchString,
             &c.ResponseFile,
             &c.TransformationName,
             &c.PackageName,
             &c.BDEDriver,
             &c.BDEParameters,
             &c.ProxyServer,
             &c.ProxyUserName,
             &c.QueueName,
             &c.ADMask,
         }) {
        *field = ExpandCommonDocumentsDir(*field);
    }
    return c;
}

}  // namespace tly
