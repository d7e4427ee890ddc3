/*
 * Checks how ParseConnectionParameters turns a comma-separated text, with or without a leading
 * OP=, into a TReaderConnection, and which text fields ExpandConnectionPaths expands. The parser
 * sets a few defaults, then assigns fields by position until the text runs out or a value fails to
 * convert, so a record can be left partly filled when TlyError is thrown. The tests therefore look
 * at the record after a failure as well as after success. The fixture runs StartupTlyTools first
 * with a fixed common documents directory, on which the expected default reject path and the
 * expanded tokens depend.
 */
#include "ConnectionParameters.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QStringList>

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>

namespace tly {
namespace {

// GoogleTest builds a fresh fixture and calls SetUp before each test, so the startup options are
// applied again every time and no test depends on the order in which the others run.
class ConnectionParametersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartupOptions options;
        options.programPath = QStringLiteral("/nonexistent/tslytest");
        // Expected values below spell out this directory, in the default RejectedFile and in what
        // the <CommonDocumentsDir> token expands to. Changing it here means changing those strings
        // too.
        options.commonDocumentsDir = QStringLiteral("/srv/docs");
        StartupTlyTools(options);
    }
};

// Returns the message of the TlyError raised by the parser. The record is passed by reference so
// that the caller can still inspect what was assigned before the throw. An exception of another
// type is not caught here and fails the test through GoogleTest.
QString ErrorOf(const QString& text, TReaderConnection& c) {
    try {
        ParseConnectionParameters(text, c);
    } catch (const TlyError& e) {
        return e.message();
    }
    // A marker that matches none of the expected messages, so a parse that wrongly succeeds shows
    // up as a failed comparison.
    return QStringLiteral("<no error>");
}

// One distinct value for each of the 99 positions. Booleans that default to
// true are written false so that the text, not the default, shows.
const char* const kFullText[99] = {
    "16",             // 0 ConnectionType: dsSqLite
    "-1",             // 1 UseTablesMask
    "mask*",          // 2 TablesMask
    "C:\\\\src.txt",  // 3 SourceFile (escaped backslash)
    "dir\\cone",      // 4 Directory (escaped comma)
    "True",           // 5 Delimited
    "\\t",            // 6 Delimiter: TAB
    "\\\"",           // 7 Quote: double quote
    "-1",             // 8 HeaderLines: the 32-bit pattern of -1
    "9",              // 9 FooterLines
    "dsn10",          // 10 OdbcDsnName
    "srv\\cname",     // 11 Server
    "db12",           // 12 DataBase
    "user13",         // 13 UserName
    "pw14",           // 14 Password
    "7",              // 15 IsTable
    "table16",        // 16 Table
    "tables17",       // 17 Tables
    "select 18",      // 18 SelectStatement
    "true",           // 19 ShowSystemTables
    "desc20",         // 20 Description
    "2121",           // 21 ConnectionID
    "-1",             // 22 UseFilesMask
    "*.csv",          // 23 FilesMask
    "-1",             // 24 CrossTable
    "25",             // 25 FirstField
    "26",             // 26 Blocks
    "27",             // 27 BlockLength
    "rd28",           // 28 RDelimiter
    "rq29",           // 29 RQuote
    "{LF}",           // 30 LineTerminator
    "1",              // 31 ExcelVersion: Excel2007
    "1",              // 32 AccessVersion: Access2007
    "sep33",          // 33 SQL_SEPARATOR
    "before34",       // 34 SqlBefore
    "after35",        // 35 SqlAfter
    "-1",             // 36 DisableBulkFetch
    "5",              // 37 FileEncoding: ftUTF32LSB
    "3838",           // 38 Port
    "0",              // 39 ReadAllTables (default true)
    "False",          // 40 ReadAllData (default true)
    "41",             // 41 NoOfTablesToRead
    "42",             // 42 NoOfRecordsToRead
    "rejected43",     // 43 RejectedFile
    "2",              // 44 TLS
    "ttag45",         // 45 XMLTableTag
    "rtag46",         // 46 XMLRecordTag
    "-1",             // 47 SearchInSubdirectories
    "2",              // 48 XMLTransformationType: xttXQUERY
    "xform49",        // 49 XMLTransformation
    "-1",             // 50 LoginRequired
    "-1",             // 51 Passive
    "-1",             // 52 UseHostCommand
    "-1",             // 53 AutoLogin
    "-1",             // 54 UseUnicode (strict)
    "-1",             // 55 Compress (strict)
    "ca56",           // 56 SSLCACert
    "cert57",         // 57 SSLCert
    "key58",          // 58 SSLKey
    "59",             // 59 TimeOut
    "2",              // 60 OraConnectAs: ocaSYSOPER
    "61",             // 61 GoogleSpreadSheetNo
    "client62",       // 62 Client_id
    "secret63",       // 63 Client_Secret
    "token64",        // 64 Security_Token
    "mail65@x",       // 65 Email
    "search66",       // 66 SearchString
    "resp67",         // 67 ResponseFile
    "-1",             // 68 XMLIgnoreTags
    "bde69",          // 69 BDEDriver
    "bdep70",         // 70 BDEParameters
    "-1",             // 71 TextMode
    "env72",          // 72 Environment
    "73",             // 73 DataPort
    "74",             // 74 DataPortFrom
    "75",             // 75 DataPortTo
    "-1",             // 76 AskForPassword
    "-1",             // 77 BasicAuthentication
    "78",             // 78 ProxyPort
    "proxy79",        // 79 ProxyServer
    "puser80",        // 80 ProxyUserName
    "ppw81",          // 81 ProxyPassword
    "-1",             // 82 UseQueryAll (default false)
    "queue83",        // 83 QueueName
    "-1",             // 84 RIncludeReaderName
    "0",              // 85 ReadFileContent (default true)
    "86",             // 86 ADSource
    "-1",             // 87 ADUseMask
    "admask88",       // 88 ADMask
    "-1",             // 89 ReduceMemory
    "soapi90",        // 90 SOAPInterface
    "soapu91",        // 91 SOAPUrl
    "-1",             // 92 KeepAlive
    "-1",             // 93 AnsiDriver (default false)
    "-1",             // 94 HasRootNode
    "root95",         // 95 RootNode
    "0",              // 96 CountRecords (default true)
    "-1",             // 97 UsePublicKey
    "pub98",          // 98 SSLPublicKey
};

// Joins the 99 values into one text behind the OP= prefix. Nothing is escaped here: a comma or
// backslash that belongs to a value must already be escaped in the table, or the later positions
// would shift.
QString FullText() {
    QStringList fields;
    for (const char* field : kFullText) {
        fields.append(QString::fromUtf8(field));
    }
    return QStringLiteral("OP=") + fields.join(QLatin1Char(','));
}

// The fields without a position, set to values the parser must not touch.
TReaderConnection WithUntouchedMarks() {
    // The numbers and strings differ from one another, so a write to one of these fields, or a
    // mix-up between them, changes a value that the test compares.
    TReaderConnection c;
    c.ReaderID = 1;
    c.SourceFileCreationDate = QStringLiteral("created");
    c.SourceFileSize = 2;
    c.RecordNo = 3;
    c.FirstRecord = 4;
    c.LastRecord = 5;
    c.FirstRecordFile = 6;
    c.LastRecordFile = 7;
    c.TransformationName = QStringLiteral("transformation");
    c.PackageName = QStringLiteral("package");
    c.TableType = TTargetTableType::ttStoredProcedure;
    return c;
}

// Parses a text that fills positions 0 to 98 and compares the record field by field. Because text
// and number values carry their own position where possible, a field read from the wrong place
// shows which position it came from: DataBase holding user13 would mean position 13 was read
// instead of 12.
TEST_F(ConnectionParametersTest, EveryPositionReachesItsField) {
    TReaderConnection c = WithUntouchedMarks();
    ParseConnectionParameters(FullText(), c);

    EXPECT_EQ(c.ConnectionType, TDataSourceType::dsSqLite);
    EXPECT_TRUE(c.UseTablesMask);
    EXPECT_EQ(c.TablesMask, "mask*");
    // The literal in the table is C:\\src.txt once C++ has read it, and the parser reduces the
    // doubled backslash to one.
    EXPECT_EQ(c.SourceFile, "C:\\src.txt");
    // The field text is dir\cone. The parser must split at commas before it turns \c into a comma,
    // otherwise this value would break into two fields.
    EXPECT_EQ(c.Directory, "dir,one");
    EXPECT_TRUE(c.Delimited);
    EXPECT_EQ(c.Delimiter, "\t");
    EXPECT_EQ(c.Quote, "\"");
    // The text -1 is accepted for this unsigned field and keeps its bit pattern: 2^32 - 1 =
    // 4294967295. Enumeration positions, in contrast, refuse -1.
    EXPECT_EQ(c.HeaderLines, 4294967295u);
    EXPECT_EQ(c.FooterLines, 9u);
    EXPECT_EQ(c.OdbcDsnName, "dsn10");
    EXPECT_EQ(c.Server, "srv,name");
    EXPECT_EQ(c.DataBase, "db12");
    EXPECT_EQ(c.UserName, "user13");
    EXPECT_EQ(c.Password, "pw14");
    EXPECT_TRUE(c.IsTable);
    EXPECT_EQ(c.Table, "table16");
    EXPECT_EQ(c.Tables, "tables17");
    EXPECT_EQ(c.SelectStatement, "select 18");
    EXPECT_TRUE(c.ShowSystemTables);
    EXPECT_EQ(c.Description, "desc20");
    EXPECT_EQ(c.ConnectionID, 2121);
    EXPECT_TRUE(c.UseFilesMask);
    EXPECT_EQ(c.FilesMask, "*.csv");
    EXPECT_TRUE(c.CrossTable);
    EXPECT_EQ(c.FirstField, 25u);
    EXPECT_EQ(c.Blocks, 26u);
    EXPECT_EQ(c.BlockLength, 27u);
    EXPECT_EQ(c.RDelimiter, "rd28");
    EXPECT_EQ(c.RQuote, "rq29");
    // The terminator stays in its symbolic form; the parser does not turn {LF} into a line feed
    // character, although \t in Delimiter does become a TAB.
    EXPECT_EQ(c.LineTerminator, "{LF}");
    EXPECT_EQ(c.ExcelVersion, TExcelVersion::Excel2007);
    EXPECT_EQ(c.AccessVersion, TAccessVersion::Access2007);
    EXPECT_EQ(c.SQL_SEPARATOR, "sep33");
    EXPECT_EQ(c.SqlBefore, "before34");
    EXPECT_EQ(c.SqlAfter, "after35");
    EXPECT_TRUE(c.DisableBulkFetch);
    EXPECT_EQ(c.FileEncoding, TTlyFileEncoding::ftUTF32LSB);
    EXPECT_EQ(c.Port, 3838);
    // The default is true, so false here proves that the text was applied after the defaults and
    // was not overwritten by them.
    EXPECT_FALSE(c.ReadAllTables);
    EXPECT_FALSE(c.ReadAllData);
    EXPECT_EQ(c.NoOfTablesToRead, 41u);
    EXPECT_EQ(c.NoOfRecordsToRead, 42u);
    EXPECT_EQ(c.RejectedFile, "rejected43");
    EXPECT_EQ(c.TLS, 2);
    EXPECT_EQ(c.XMLTableTag, "ttag45");
    EXPECT_EQ(c.XMLRecordTag, "rtag46");
    EXPECT_TRUE(c.SearchInSubdirectories);
    EXPECT_EQ(c.XMLTransformationType, TXMLTransformationType::xttXQUERY);
    EXPECT_EQ(c.XMLTransformation, "xform49");
    EXPECT_TRUE(c.LoginRequired);
    EXPECT_TRUE(c.Passive);
    EXPECT_TRUE(c.UseHostCommand);
    EXPECT_TRUE(c.AutoLogin);
    EXPECT_TRUE(c.UseUnicode);
    EXPECT_TRUE(c.Compress);
    EXPECT_EQ(c.SSLCACert, "ca56");
    EXPECT_EQ(c.SSLCert, "cert57");
    EXPECT_EQ(c.SSLKey, "key58");
    EXPECT_EQ(c.TimeOut, 59);
    EXPECT_EQ(c.OraConnectAs, ToraConnectAs::ocaSYSOPER);
    EXPECT_EQ(c.GoogleSpreadSheetNo, 61);
    EXPECT_EQ(c.Client_id, "client62");
    EXPECT_EQ(c.Client_Secret, "secret63");
    EXPECT_EQ(c.Security_Token, "token64");
    EXPECT_EQ(c.Email, "mail65@x");
    EXPECT_EQ(c.SearchString, "search66");
    EXPECT_EQ(c.ResponseFile, "resp67");
    EXPECT_TRUE(c.XMLIgnoreTags);
    EXPECT_EQ(c.BDEDriver, "bde69");
    EXPECT_EQ(c.BDEParameters, "bdep70");
    EXPECT_TRUE(c.TextMode);
    EXPECT_EQ(c.Environment, "env72");
    EXPECT_EQ(c.DataPort, 73);
    EXPECT_EQ(c.DataPortFrom, 74);
    EXPECT_EQ(c.DataPortTo, 75);
    EXPECT_TRUE(c.AskForPassword);
    EXPECT_TRUE(c.BasicAuthentication);
    EXPECT_EQ(c.ProxyPort, 78);
    EXPECT_EQ(c.ProxyServer, "proxy79");
    EXPECT_EQ(c.ProxyUserName, "puser80");
    EXPECT_EQ(c.ProxyPassword, "ppw81");
    EXPECT_TRUE(c.UseQueryAll);
    EXPECT_EQ(c.QueueName, "queue83");
    EXPECT_TRUE(c.RIncludeReaderName);
    EXPECT_FALSE(c.ReadFileContent);
    EXPECT_EQ(c.ADSource, 86);
    EXPECT_TRUE(c.ADUseMask);
    EXPECT_EQ(c.ADMask, "admask88");
    EXPECT_TRUE(c.ReduceMemory);
    EXPECT_EQ(c.SOAPInterface, "soapi90");
    EXPECT_EQ(c.SOAPUrl, "soapu91");
    EXPECT_TRUE(c.KeepAlive);
    EXPECT_TRUE(c.AnsiDriver);
    EXPECT_TRUE(c.HasRootNode);
    EXPECT_EQ(c.RootNode, "root95");
    EXPECT_FALSE(c.CountRecords);
    EXPECT_TRUE(c.UsePublicKey);
    EXPECT_EQ(c.SSLPublicKey, "pub98");

    // The eleven fields without a position are never touched.
    const TReaderConnection marks = WithUntouchedMarks();
    EXPECT_EQ(c.ReaderID, marks.ReaderID);
    EXPECT_EQ(c.SourceFileCreationDate, marks.SourceFileCreationDate);
    EXPECT_EQ(c.SourceFileSize, marks.SourceFileSize);
    EXPECT_EQ(c.RecordNo, marks.RecordNo);
    EXPECT_EQ(c.FirstRecord, marks.FirstRecord);
    EXPECT_EQ(c.LastRecord, marks.LastRecord);
    EXPECT_EQ(c.FirstRecordFile, marks.FirstRecordFile);
    EXPECT_EQ(c.LastRecordFile, marks.LastRecordFile);
    EXPECT_EQ(c.TransformationName, marks.TransformationName);
    EXPECT_EQ(c.PackageName, marks.PackageName);
    EXPECT_EQ(c.TableType, marks.TableType);
}

// A wholly empty text leaves the record as it was, and the defaults are skipped too. This differs
// from a text that consists of the prefix alone, which is parsed and raises.
TEST_F(ConnectionParametersTest, EmptyTextChangesNothing) {
    TReaderConnection c;
    c.Server = QStringLiteral("kept");
    const TReaderConnection before = c;
    ParseConnectionParameters(QString(), c);
    EXPECT_EQ(c, before);
    EXPECT_FALSE(c.ReadAllTables);  // no defaults either
}

// One field is enough to trigger the defaults, although the positions they belong to lie far
// beyond the end of the text.
TEST_F(ConnectionParametersTest, DefaultsAreSetBeforeTheFirstPosition) {
    TReaderConnection c;
    // Both flags start as true because their default is false; left at false, the test could not
    // tell a default that was set from one that was skipped.
    c.UseQueryAll = true;
    c.AnsiDriver = true;
    ParseConnectionParameters(QStringLiteral("OP=6"), c);
    EXPECT_EQ(c.ConnectionType, TDataSourceType::dsSqlServer);
    EXPECT_TRUE(c.ReadAllTables);
    EXPECT_TRUE(c.ReadAllData);
    EXPECT_FALSE(c.UseQueryAll);
    EXPECT_FALSE(c.AnsiDriver);
    EXPECT_TRUE(c.CountRecords);
    EXPECT_TRUE(c.ReadFileContent);
    // The default path is wrapped in double quotes and already contains the common documents
    // directory, so the token has been expanded by the time parsing ends. The directory keeps its
    // forward slashes while the rest is joined with backslashes.
    EXPECT_EQ(c.RejectedFile, "\"/srv/docs\\NRVS\\Orrin Pipeline Processor\\Logs\\Rejected.tab\"");
}

TEST_F(ConnectionParametersTest, EmptyBooleanAtPositionFiveRaises) {
    TReaderConnection c;
    // The text splits into six fields, with position 5 the empty one after the last comma. Empty
    // text is fine at positions 2 to 4, which hold strings, but a boolean here needs a value.
    EXPECT_EQ(ErrorOf(QStringLiteral("OP=6,0,,,,"), c), "'' is not a valid boolean value");
    EXPECT_EQ(c.ConnectionType, TDataSourceType::dsSqlServer);
    EXPECT_FALSE(c.UseTablesMask);
    EXPECT_TRUE(c.TablesMask.isEmpty());
    EXPECT_TRUE(c.SourceFile.isEmpty());
    EXPECT_TRUE(c.Directory.isEmpty());
    EXPECT_TRUE(c.ReadAllTables);  // the defaults stay set
}

// Twelve fields cover positions 0 to 11, and Server is position 11. Fields beyond the end of the
// text keep what the caller had in them, except those that receive a default, such as
// CountRecords.
TEST_F(ConnectionParametersTest, TwelveFieldsStopAfterServer) {
    TReaderConnection c;
    c.DataBase = QStringLiteral("previous");
    ParseConnectionParameters(QStringLiteral("OP=6,0,,,,0,,,0,0,,myserver"), c);
    EXPECT_EQ(c.Server, "myserver");
    EXPECT_EQ(c.DataBase, "previous");
    EXPECT_TRUE(c.CountRecords);
}

// After the prefix is removed, an empty string still counts as one field, and position 0 must be
// an integer.
TEST_F(ConnectionParametersTest, PrefixAloneRaisesTheIntegerError) {
    TReaderConnection c;
    EXPECT_EQ(ErrorOf(QStringLiteral("OP="), c), "'' is not a valid integer value");
}

TEST_F(ConnectionParametersTest, TextWithoutPrefixParsesTheSame) {
    TReaderConnection withPrefix;
    TReaderConnection without;
    ParseConnectionParameters(FullText(), withPrefix);
    // Dropping the first three characters removes exactly OP=, leaving the same 99 fields.
    ParseConnectionParameters(FullText().mid(3), without);
    EXPECT_EQ(withPrefix, without);
    // The prefix is exact: "op=" is part of the first field.
    TReaderConnection lower;
    EXPECT_EQ(ErrorOf(QStringLiteral("op=6"), lower), "'op=6' is not a valid integer value");
}

// Compares the two kinds of boolean. Position 1 takes true or false in any of the tested letter
// cases, or a number, where nonzero means true. Position 54 is strict: only the exact text -1
// gives true, and anything else tested, including True, 1, an empty string and -1 with a trailing
// blank, gives false without an error.
TEST_F(ConnectionParametersTest, BooleanForms) {
    struct Case {
        const char* position1;
        const char* position54;
        bool useTablesMask;
        bool useUnicode;
    };
    const Case cases[] = {
        {"True", "True", true, false}, {"true", "-1", true, true}, {"-1", "1", true, false},
        {"5", "0", true, false},       {"0", "", false, false},    {"FALSE", "-1 ", false, false},
    };
    for (const Case& k : cases) {
        // Zero converts at the number, enumeration and boolean positions alike, so only the two
        // positions under test decide the outcome.
        QStringList fields(99, QStringLiteral("0"));
        fields[1] = QString::fromUtf8(k.position1);
        fields[54] = QString::fromUtf8(k.position54);
        // These are the text positions. The letter put there would raise an error if one of them
        // were converted to an integer or an ordinary boolean.
        for (int text : {2,  3,  4,  6,  7,  10, 11, 12, 13, 14, 16, 17, 18, 20, 23, 28,
                         29, 30, 33, 34, 35, 43, 45, 46, 49, 56, 57, 58, 62, 63, 64, 65,
                         66, 67, 69, 70, 72, 79, 80, 81, 83, 88, 90, 91, 95, 98}) {
            fields[text] = QStringLiteral("x");
        }
        TReaderConnection c;
        ParseConnectionParameters(fields.join(QLatin1Char(',')), c);
        EXPECT_EQ(c.UseTablesMask, k.useTablesMask) << k.position1;
        EXPECT_EQ(c.UseUnicode, k.useUnicode) << k.position54;
    }
}

// Each text fails at its last field, and the message must quote that field exactly as written,
// including a trailing blank. The long texts reach position 8, an integer; 99999999999 is refused
// there because it does not fit in 32 bits. For the enumeration at position 0, cutting 300 down to
// one byte would give 44, so the error shows that the whole number is checked.
TEST_F(ConnectionParametersTest, MalformedValuesRaise) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"OP=x", "'x' is not a valid integer value"},
        {"OP=1,maybe", "'maybe' is not a valid boolean value"},
        {"OP=1,0,,,,0,,,1.5", "'1.5' is not a valid integer value"},
        {"OP=1,0,,,,0,,,99999999999", "'99999999999' is not a valid integer value"},
        {"OP=1,0,,,,0,,,7 ", "'7 ' is not a valid integer value"},
        // An ordinal outside its enumeration is refused, never masked.
        {"OP=300", "'300' is not a valid integer value"},
        {"OP=45", "'45' is not a valid integer value"},
        {"OP=-1", "'-1' is not a valid integer value"},
    };
    for (const Case& k : cases) {
        TReaderConnection c;
        EXPECT_EQ(ErrorOf(QString::fromUtf8(k.text), c), QString::fromUtf8(k.error)) << k.text;
    }
    // Zeros are valid at all 99 positions, so the error can only come from the one field changed
    // afterwards.
    QStringList fields(99, QStringLiteral("0"));
    fields[31] = QStringLiteral("2");  // TExcelVersion has two values
    TReaderConnection c;
    EXPECT_EQ(ErrorOf(fields.join(QLatin1Char(',')), c), "'2' is not a valid integer value");
    // Position 31 has to be valid again, because parsing stops at the first bad field and would
    // not get as far as position 60.
    fields[31] = QStringLiteral("0");
    fields[60] = QStringLiteral("3");  // ToraConnectAs has three values
    EXPECT_EQ(ErrorOf(fields.join(QLatin1Char(',')), c), "'3' is not a valid integer value");
}

// Calls the converters directly. Leading blanks and a plus sign are accepted, and the integer
// range is exactly that of a signed 32-bit number.
TEST_F(ConnectionParametersTest, IntegersAcceptSignAndLeadingBlanks) {
    EXPECT_EQ(StrToIntValue(QStringLiteral(" 42")), 42);
    EXPECT_EQ(StrToIntValue(QStringLiteral("+7")), 7);
    // The lowest value is written as a subtraction because C++ has no negative literals, and
    // 2147483648 on its own does not fit in a 32-bit int.
    EXPECT_EQ(StrToIntValue(QStringLiteral("-2147483648")), -2147483647 - 1);
    EXPECT_THROW(StrToIntValue(QStringLiteral("2147483648")), TlyError);
    // A boolean only asks whether the number is zero, so 30 digits, far too many for the integer
    // converter, still count as true, and -0 counts as false.
    EXPECT_TRUE(StrToBoolValue(QStringLiteral("123456789012345678901234567890")));
    EXPECT_FALSE(StrToBoolValue(QStringLiteral("-0")));
}

TEST_F(ConnectionParametersTest, EscapesInServer) {
    TReaderConnection c;
    ParseConnectionParameters(QStringLiteral("OP=6,0,,,,0,,,0,0,,a\\cb\\\\c"), c);
    EXPECT_EQ(c.Server, "a,b\\c");
}

// The default terminator depends on position 30 being present but empty. It is not one of the
// defaults set at the start, so a shorter text leaves the field alone.
TEST_F(ConnectionParametersTest, LineTerminatorDefault) {
    // 31 fields make position 30 the last one.
    QStringList fields(31, QStringLiteral("0"));
    for (int text : {2, 3, 4, 6, 7, 10, 11, 12, 13, 14, 16, 17, 18, 20, 23, 28, 29}) {
        fields[text] = QString();
    }
    fields[30] = QString();
    TReaderConnection c;
    ParseConnectionParameters(fields.join(QLatin1Char(',')), c);
    EXPECT_EQ(c.LineTerminator, "{CR}+{LF}");

    fields.removeLast();  // 30 fields: position 30 is not reached
    TReaderConnection fresh;
    ParseConnectionParameters(fields.join(QLatin1Char(',')), fresh);
    EXPECT_TRUE(fresh.LineTerminator.isEmpty());
    // A value set beforehand survives the shorter text, which shows that the field is skipped and
    // not reset.
    TReaderConnection kept;
    kept.LineTerminator = QStringLiteral("{LF}");
    ParseConnectionParameters(fields.join(QLatin1Char(',')), kept);
    EXPECT_EQ(kept.LineTerminator, "{LF}");
}

// Adds 21 fields, positions 99 to 119, whose text is neither an integer nor a boolean. Converting
// one of them would raise and fail the test.
TEST_F(ConnectionParametersTest, FieldsAfterPosition98AreIgnored) {
    QString text = FullText();
    for (int p = 99; p < 120; ++p) {
        text += QStringLiteral(",notanumber");
    }
    TReaderConnection c;
    ParseConnectionParameters(text, c);
    EXPECT_EQ(c.SSLPublicKey, "pub98");
}

// Sets the same token in expanded and exempt fields and checks that the result is a separate
// record. The token is followed by more text, so expansion must replace just the token and keep
// the rest.
TEST_F(ConnectionParametersTest, ExpandConnectionPathsKeepsDescriptionAndSecrets) {
    const QString token = QStringLiteral("<CommonDocumentsDir>\\x");
    TReaderConnection c;
    c.Description = token;
    c.SSLPublicKey = token;
    c.SOAPInterface = token;
    c.SOAPUrl = token;
    c.RootNode = token;
    c.Password = token;
    c.ProxyPassword = token;
    c.Client_Secret = token;
    c.Security_Token = token;
    c.SourceFile = token;
    c.QueueName = token;
    c.Directory = token;
    // The token sits inside quotes here, as in the default reject path; the quotes must survive
    // the expansion.
    c.RejectedFile = QStringLiteral("\"") + token + QStringLiteral("\"");
    const TReaderConnection e = ExpandConnectionPaths(c);
    const QString expanded = QStringLiteral("/srv/docs\\x");
    EXPECT_EQ(e.SourceFile, expanded);
    EXPECT_EQ(e.QueueName, expanded);
    EXPECT_EQ(e.Directory, expanded);
    EXPECT_EQ(e.RejectedFile, QStringLiteral("\"/srv/docs\\x\""));
    for (const QString* kept :
         {&e.Description, &e.SSLPublicKey, &e.SOAPInterface, &e.SOAPUrl, &e.RootNode, &e.Password,
          &e.ProxyPassword, &e.Client_Secret, &e.Security_Token}) {
        EXPECT_EQ(*kept, token);
    }
    // The input is not changed.
    EXPECT_EQ(c.SourceFile, token);
}

// Walks a table of member pointers, so the expected treatment of a field is stated in one place. A
// text field added to TReaderConnection must be entered by hand, since C++ offers no way to list
// the members here, and the count checked below must change with it.
TEST_F(ConnectionParametersTest, ExpandConnectionPathsCoversEveryOtherTextField) {
    using C = TReaderConnection;
    // Every text field of the record, and whether it is expanded.
    const std::pair<QString C::*, bool> fields[] = {
        {&C::Description, false},
        {&C::TablesMask, true},
        {&C::FilesMask, true},
        {&C::SourceFile, true},
        {&C::Directory, true},
        {&C::Delimiter, true},
        {&C::LineTerminator, true},
        {&C::Quote, true},
        {&C::OdbcDsnName, true},
        {&C::Server, true},
        {&C::DataBase, true},
        {&C::UserName, true},
        {&C::Password, false},
        {&C::Table, true},
        {&C::Tables, true},
        {&C::SelectStatement, true},
        {&C::RejectedFile, true},
        {&C::RDelimiter, true},
        {&C::RQuote, true},
        {&C::SQL_SEPARATOR, true},
        {&C::SqlBefore, true},
        {&C::SqlAfter, true},
        {&C::XMLTableTag, true},
        {&C::XMLRecordTag, true},
        {&C::XMLTransformation, true},
        {&C::SSLCACert, true},
        {&C::SSLCert, true},
        {&C::SSLKey, true},
        {&C::SSLPublicKey, false},
        {&C::SourceFileCreationDate, true},
        {&C::Client_id, true},
        {&C::Client_Secret, false},
        {&C::Security_Token, false},
        {&C::Environment, true},
        {&C::Email, true},
        {&C::SearchString, true},
        {&C::ResponseFile, true},
        {&C::TransformationName, true},
        {&C::PackageName, true},
        {&C::BDEDriver, true},
        {&C::BDEParameters, true},
        {&C::ProxyServer, true},
        {&C::ProxyUserName, true},
        {&C::ProxyPassword, false},
        {&C::QueueName, true},
        {&C::ADMask, true},
        {&C::SOAPInterface, false},
        {&C::SOAPUrl, false},
        {&C::RootNode, false},
    };
    // Stops the test if an entry was dropped or added without adjusting the count: 40 fields are
    // expanded and 9 are kept.
    ASSERT_EQ(std::size(fields), 49u);
    TReaderConnection c;
    for (const auto& [field, expanded] : fields) {
        // Fills the fields through the member pointers with the bare token, so an expanded field
        // becomes exactly the directory and an exempt one keeps the token.
        c.*field = QStringLiteral("<CommonDocumentsDir>");
    }
    const TReaderConnection e = ExpandConnectionPaths(c);
    for (const auto& [field, expanded] : fields) {
        EXPECT_EQ(e.*field,
                  expanded ? QStringLiteral("/srv/docs") : QStringLiteral("<CommonDocumentsDir>"));
    }
}

}  // namespace
}  // namespace tly
