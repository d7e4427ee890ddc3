/*
 * Pins the help catalogue of the suite's functions: its size, order, categories, texts and lookup.
 * A fixture runs the start-up before each test, and the catalogue is one list shared by the
 * process, so a test that empties it must fill it again. Tests go from a name through
 * FindFunctionIndex to the first entry that bears it, or from a category through GetFunctionNames
 * to its names; entries behind an equal name are reached by index. The index numbers hang
 * together, so an entry added or moved affects several tables at once.
 */
#include "tlyIL.h"

#include "tlytools.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <utility>
#include <vector>

namespace tly {
namespace {

using T = TTlyFunctionType;

// Each test reads the catalogue as a program's start-up builds it.
class Catalogue : public ::testing::Test {
  protected:
    // Works on the same process-wide list for each test. Once the list is full, start-up adds
    // nothing to it, so the counts stay at 318.
    void SetUp() override { StartupTlyFunctions(); }

    // Looks an entry up by name and returns a reference into the catalogue, good until the
    // catalogue changes. A missing name is recorded as a failure and answered with entry 0, so the
    // caller still has something to compare; an ASSERT cannot stand here because the function
    // returns a value. Of two equal names it gives the first, so the later Tan and ArcTan cannot
    // be had through it.
    static const TTlyFunction& Entry(const char* name) {
        const int index = FindFunctionIndex(QString::fromLatin1(name), TlyFunctions());
        EXPECT_GE(index, 0) << name;
        return TlyFunctions().at(index < 0 ? 0 : static_cast<size_t>(index));
    }
};

// Turns a table's literals into the list type that GetFunctionNames fills, so that one comparison
// checks names, order and number together.
QStringList Names(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) {
        list.append(QString::fromLatin1(name));
    }
    return list;
}

TEST_F(Catalogue, HoldsThe318EntriesFromLowerCaseToFalse) {
    const TTlyFunctions& catalogue = TlyFunctions();
    // Fatal, since the lines below index the list: at a wrong size catalogue[58] could lie outside
    // it.
    ASSERT_EQ(catalogue.size(), 318u);
    EXPECT_EQ(catalogue.front().Name, QStringLiteral("LowerCase"));
    EXPECT_EQ(catalogue.back().Name, QStringLiteral("False"));
    // Entries 0 to 57 are the first run of string functions, so 58 is where the conversions begin.
    EXPECT_EQ(catalogue[58].Name, QStringLiteral("IntToStr"));
    for (const TTlyFunction& entry : catalogue) {
        // tlftAll is a value to ask with, not a category that an entry may have.
        EXPECT_NE(entry.FunctionType, T::tlftAll) << entry.Name.toStdString();
    }
}

// The names of each category, in catalogue order, and so the category counts.
TEST_F(Catalogue, EachCategoryListsItsNamesInOrder) {
    // One row per category. Names stand in the order of registration, even where that order has a
    // jump: in the string row UpperCase follows DecodeXMLString, although the 203 entries from 58
    // to 260 lie between them.
    struct Case {
        T type;
        std::initializer_list<const char*> names;
    };
    const Case cases[] = {
        {T::tlftString,
         {
             "LowerCase",
             "AnsiUpperCase",
             "AnsiLowerCase",
             "AnsiCompareStr",
             "AnsiCompareText",
             "AnsiStrLIComp",
             "AnsiLastChar",
             "Trim",
             "TrimLeft",
             "TrimRight",
             "QuotedStr",
             "AnsiQuotedStr",
             "AnsiExtractQuotedStr",
             "AnsiPos",
             "Chr",
             "Length",
             "Copy",
             "Pos",
             "Delete",
             "Insert",
             "CRC16",
             "CRC24",
             "CRC32",
             "Adler32",
             "CRC64",
             "eDonkey",
             "eMule",
             "MD4",
             "MD5",
             "RIPEMD160",
             "SHA1",
             "SHA224",
             "SHA256",
             "SHA384",
             "SHA512",
             "Whirlpool",
             "GUID",
             "StrGetLine",
             "DeleteCharacters",
             "DeleteLeadingCharacters",
             "DeleteTrailingCharacters",
             "KeepCharacters",
             "EnsureNoPrefix",
             "EnsureNoSuffix",
             "EnsurePrefix",
             "EnsureSuffix",
             "EscapeString",
             "UnEscapeString",
             "LeftDelete",
             "LeftPad",
             "RightDelete",
             "RegularExpression",
             "EncodeXMLElement",
             "DecodeXMLElement",
             "EncodeXMLAttribute",
             "DecodeXMLAttribute",
             "EncodeXMLString",
             "DecodeXMLString",
             "UpperCase",
             "Replace",
             "SubString",
             "RightString",
             "LeftString",
             "AddCharLeft",
             "AddCharRight",
             "MakeString",
             "DeleteSpaces",
             "ProperCase",
             "FirstUp",
         }},
        {T::tlftConversion,
         {
             "IntToStr",
             "IntToHex",
             "StrToInt",
             "StrToIntDef",
             "FloatToStr",
             "StrToFloat",
             "DateToStr",
             "TimeToStr",
             "DateTimeToStr",
             "StrToDate",
             "StrToTime",
             "StrToDateTime",
             "StringToNumber",
             "NumberToString",
             "StringToInteger",
             "IntegerToString",
             "FormatStrToDate",
         }},
        {T::tlftFileSystem,
         {
             "FileAge",
             "FileExists",
             "DeleteFile",
             "RenameFile",
             "ChangeFileExt",
             "ExtractFilePath",
             "ExtractFileDir",
             "ExtractFileDrive",
             "ExtractFileName",
             "ExtractFileExt",
             "ExpandFileName",
             "ExpandUNCFileName",
             "ExtractRelativePath",
             "DiskFree",
             "DiskSize",
             "GetCurrentDir",
             "SetCurrentDir",
             "CreateDir",
             "RemoveDir",
             "FileCRC16",
             "FileCRC24",
             "FileCRC32",
             "FileAdler32",
             "FileCRC64",
             "FileeDonkey",
             "FileeMule",
             "FileMD4",
             "FileMD5",
             "FileRIPEMD160",
             "FileSHA1",
             "FileSHA224",
             "FileSHA256",
             "FileSHA384",
             "FileSHA512",
             "FileWhirlpool",
             "FileSize",
             "FileLine",
             "CopyFile",
         }},
        {T::tlftNumber,
         {
             "Abs",
             "Floor",
             "Round",
             "Trunc",
             "Ceil",
             "Max",
             "Min",
             "RandG",
             "RandomRange",
             "Sign",
         }},
        {T::tlftDatetime,
         {
             "EncodeDate",
             "EncodeTime",
             "DayOfWeek",
             "Date",
             "Time",
             "Now",
             "IncMonth",
             "IsLeapYear",
             "FormatDateTime",
             "UTCToLocalDateTime",
             "LocalDateTimeToUTC",
             "Year",
             "Month",
             "Day",
             "Hour",
             "Minute",
             "Second",
             "YearS",
             "MonthS",
             "DayS",
             "HourS",
             "MinuteS",
             "SecondS",
             "IncDateS",
             "DateDiffS",
             "DecDateS",
             "GetSystemDate",
             "DateToEpoch",
             "EpochToDate",
         }},
        {T::tlftMisc,
         {
             "High",
             "Low",
             "SetLength",
             "SetVariable",
             "GetVariable",
             "SetPackageVariable",
             "GetPackageVariable",
             "ExecuteObject",
             "FileToString",
             "StringToFile",
             "CommandLineParameter",
             "ReleaseMemory",
             "Iif",
             "GetSystemVariable",
             "GetExcelCellValue",
         }},
        {T::tlftMath,
         {
             "Sqr",        "Sqrt",       "Exp",       "Ln",         "Sin",         "Cos",
             "Tan",        "ArcTan",     "PI",        "ArcCos",     "ArcCosh",     "ArcCot",
             "ArcCotH",    "ArcCsc",     "ArcCscH",   "ArcSec",     "ArcSecH",     "ArcSin",
             "ArcSinh",    "ArcTan",     "ArcTanh",   "Cosecant",   "Cosh",        "Cot",
             "Cotan",      "CotH",       "Csc",       "CscH",       "CycleToDeg",  "CycleToGrad",
             "CycleToRad", "DegToCycle", "DegToGrad", "DegToRad",   "GradToCycle", "GradToDeg",
             "GradToRad",  "Hypot",      "IntPower",  "Ldexp",      "LnXP1",       "Log10",
             "Log2",       "LogN",       "Power",     "RadToCycle", "RadToDeg",    "RadToGrad",
             "Sec",        "SecH",       "Sinh",      "Tan",        "Tanh",
         }},
        {T::tlftVariables,
         {
             "<username>",
             "<computername>",
             "<datetime>",
             "<filename>",
             "<tablename>",
             "<value>",
             "<Package Name>",
             "<Current Package Action Name>",
             "<Actual Execution Status>",
             "<Execution Status>",
             "<Main Package Log Name>",
             "<Package Item Log Name>",
             "<Rejected Records File Name>",
             "<LAST EMAIL>",
             "<SMTP Log File>",
             "<SMTP Email>",
             "<SMTP Subject>",
             "<SMTP Message>",
             "<Check Sql>",
             "<Check Sql Value>",
             "<Source File>",
             "<Source Directory>",
             "<Source Database>",
             "<Source Server>",
             "<Source UserName>",
             "<Source Password>",
             "<Transformation Processed>",
             "<Transformation Errors>",
             "<Transformation Rejected>",
             "<Transformation Records/Sec>",
             "<Transformation Log>",
             "<Sql Script>",
             "<Sql Log>",
             "<Application File Name>",
             "<Application Execution Result>",
             "<Check File Name>",
             "<File To Compare 1>",
             "<File To Compare 2>",
             "<Zip File>",
             "<File To Zip>",
             "<Directory To Un Zip>",
             "<File Operation Source File>",
             "<File Operation Target Dir>",
             "<File Operation Directory To Create>",
             "<File Operation File To Delete>",
             "<File Operation Target File>",
             "<File Operation File To Change>",
             "<Ftp Remote Dir>",
             "<Ftp Files>",
             "<Ftp File 1>",
             "<Ftp File 2>",
             "<Ftp Target Dir>",
             "<Ftp Local Dir>",
             "<Ftp Log>",
             "<POP3 Email>",
             "<POP3 Subject>",
             "<POP3 Message>",
             "<POP3 Directory>",
             "<POP3 Log>",
             "<Report Export File>",
             "<Backup File Name>",
             "<Export File>",
             "<Disk Space>",
             "<Question>",
             "<Message>",
             "<HTTP Download Url>",
             "<HTTP Download File>",
             "<Script>",
         }},
        {T::tlftTemplates,
         {
             "Using Variables",
             "Default Template",
             "Variable declaration",
             "Constant declaration",
             "If statement",
             "For loop",
             "While loop",
             "Repeat loop",
             "Case statement",
             "Try finally",
             "Try except",
         }},
        {T::tlftProcedures,
         {
             "Break",
             "Continue",
             "Exit",
             "Abort",
             "Beep",
             "Null",
             "True",
             "False",
         }},
    };
    int total = 0;
    for (const Case& c : cases) {
        // A fresh list for each category, so the comparison sees this call's names alone.
        // Duplicates count: the mathematical row expects Tan and ArcTan twice.
        QStringList names;
        GetFunctionNames(c.type, names, TlyFunctions());
        EXPECT_EQ(names, Names(c.names)) << "category " << Ordinal(c.type);
        // Adds the size of the table's row, not of the list just read, so the sum tests whether
        // the rows cover the catalogue.
        total += static_cast<int>(c.names.size());
    }
    // 69 + 17 + 38 + 10 + 29 + 15 + 53 + 68 + 11 + 8 = 318. Together with the count of the whole
    // list below, this shows that no entry has a type the table leaves out.
    EXPECT_EQ(total, 318);
    QStringList all;
    // tlftAll selects without regard to type, so it must give the whole catalogue, doubled names
    // included.
    GetFunctionNames(T::tlftAll, all, TlyFunctions());
    EXPECT_EQ(all.size(), 318);
}

TEST_F(Catalogue, CategoryCounts) {
    // The same split as bare numbers: when a name is added, this test tells which category grew
    // without a long comparison of names.
    const std::pair<T, int> cases[] = {
        {T::tlftString, 69},    {T::tlftConversion, 17}, {T::tlftFileSystem, 38},
        {T::tlftNumber, 10},    {T::tlftDatetime, 29},   {T::tlftMisc, 15},
        {T::tlftMath, 53},      {T::tlftVariables, 68},  {T::tlftTemplates, 11},
        {T::tlftProcedures, 8},
    };
    for (const auto& [type, count] : cases) {
        QStringList names;
        GetFunctionNames(type, names, TlyFunctions());
        EXPECT_EQ(names.size(), count) << "category " << Ordinal(type);
    }
}

// The categories are interleaved: where each run of registration starts.
TEST_F(Catalogue, RunsStartWhereTheRegistrationOrderPutsThem) {
    // Most rows give the first index of a run, while 57, 107, 260 and 317 fix a last one. The gaps
    // are the run lengths: 193 to 260 is the 68 variables, 140 to 192 the 53 mathematical entries.
    // A category may have several runs, as the strings do at 0 and 261.
    const std::pair<int, const char*> cases[] = {
        {0, "LowerCase"},    {20, "CRC16"},           {36, "GUID"},       {57, "DecodeXMLString"},
        {58, "IntToStr"},    {70, "FileAge"},         {89, "FileCRC16"},  {107, "CopyFile"},
        {108, "Abs"},        {117, "EncodeDate"},     {128, "High"},      {140, "Sqr"},
        {193, "<username>"}, {260, "<Script>"},       {261, "UpperCase"}, {272, "Sign"},
        {273, "Year"},       {291, "StringToNumber"}, {296, "Iif"},       {299, "Using Variables"},
        {310, "Break"},      {317, "False"},
    };
    const TTlyFunctions& catalogue = TlyFunctions();
    // Needed before the loop, whose largest index is 317, because operator[] does not check the
    // bound.
    ASSERT_EQ(catalogue.size(), 318u);
    for (const auto& [index, name] : cases) {
        EXPECT_EQ(catalogue[index].Name, QString::fromLatin1(name)) << index;
    }
}

TEST_F(Catalogue, FindFunctionIndexTakesTheFirstOfEqualNamesIgnoringCase) {
    const TTlyFunctions& catalogue = TlyFunctions();
    // The mathematical run starts at 140 with Sqr, so its first Tan is at 146 and its first ArcTan
    // at 147. The same names come again at 191 and 159, and the search must stop before them. A
    // name not found gives -1, and so does an empty one.
    const std::pair<const char*, int> cases[] = {
        {"tan", 146},   {"TAN", 146},        {"arctan", 147}, {"lowercase", 0},
        {"False", 317}, {"<USERNAME>", 193}, {"unknown", -1}, {"", -1},
    };
    for (const auto& [name, index] : cases) {
        EXPECT_EQ(FindFunctionIndex(QString::fromLatin1(name), catalogue), index) << name;
    }
    ASSERT_EQ(catalogue.size(), 318u);
    EXPECT_EQ(catalogue[146].Description,
              QStringLiteral("Tan returns the tangent of X. Tan(X), = Sin(X), / Cos(X)"));
    // The second "Tan" and "ArcTan" are real entries with their own help.
    EXPECT_EQ(catalogue[191].Name, QStringLiteral("Tan"));
    EXPECT_EQ(catalogue[159].Name, QStringLiteral("ArcTan"));
    // Lookup by name stops at the earlier entries, so the later two can be checked by index alone.
    EXPECT_NE(catalogue[191].Description, catalogue[146].Description);
    EXPECT_NE(catalogue[159].Description, catalogue[147].Description);
}

TEST_F(Catalogue, VariablesAreTheSystemVariablesWithoutHelp) {
    QStringList names;
    GetFunctionNames(T::tlftVariables, names, TlyFunctions());
    ASSERT_EQ(names.size(), 68);
    EXPECT_EQ(names.front(), QStringLiteral("<username>"));
    EXPECT_EQ(names.back(), QStringLiteral("<Script>"));
    for (const TTlyFunction& entry : TlyFunctions()) {
        const bool variable = entry.FunctionType == T::tlftVariables;
        // One comparison covers both directions: a variable with help fails, and so does a
        // function, template or procedure without it.
        EXPECT_EQ(entry.Example.isEmpty(), variable) << entry.Name.toStdString();
        EXPECT_EQ(entry.Description.isEmpty(), variable) << entry.Name.toStdString();
    }
}

TEST_F(Catalogue, QuotedExamplesAndDescriptions) {
    // A null pointer leaves that field unchecked, so a row may pin just the text it is about.
    struct Case {
        const char* name;
        const char* example;
        const char* description;
    };
    const Case cases[] = {
        {"LowerCase", "LowerCase(String):String", nullptr},
        {"GetSystemVariable", "GetSystemVariable('VARIABLENAME'):string",
         "VARIABLENAME=COMPUTERNAME,OSUSERNAME,DBUSERNAME,BLOCKNUMBER,LINENUMBER,RECORDNUMBER,"
         "SYSTEM_DATE,SOURCE_FILE_NAME,SOURCE_TABLE_NAME,OUTPUT_RECORDNUMBER,"
         "SOURCE_FILE_CREATION_DATE"},
        {"IncDateS", nullptr,
         "IncDateS('01012003','DDMMYYYY','YEAR',1) ChangeType in "
         "YEAR,MONTH,WEEK,DAY,HOUR,MINUTE,SECOND"},
        {"DateDiffS", nullptr,
         "DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','YEAR') ChangeType in "
         "YEAR,MONTH,MONTH_EXACT,WEEK,DAY,HOUR,MINUTE,SECOND"},
        {"Year", nullptr, "Year('01012003','DDMMYYYY')"},
        {"FormatStrToDate", "FormatStrToDate",
         "FormatStrToDate(String,Format):Date ,Converts String into date"},
        {"Tan", nullptr, "Tan returns the tangent of X. Tan(X), = Sin(X), / Cos(X)"},
        {"FileSHA1", "FileSHA1(FileName,Format)",
         "Returns SHA1 checksum of a File, Format 0=HEX ,1=Base64"},
        {"Default Template", "begin\r\n Result:=12\r\nend;", "Basic template"},
        {"Break", "Break;", nullptr},
    };
    for (const Case& c : cases) {
        // The row for Tan meets the entry at 146, the first of the two, which is why it quotes
        // that description.
        const TTlyFunction& entry = Entry(c.name);
        if (c.example != nullptr) {
            EXPECT_EQ(entry.Example, QString::fromLatin1(c.example)) << c.name;
        }
        if (c.description != nullptr) {
            EXPECT_EQ(entry.Description, QString::fromLatin1(c.description)) << c.name;
        }
    }
}

// Every digest stands twice: for a text in the string category and for a
// file in the file-system category.
TEST_F(Catalogue, DigestPairs) {
    // The names are spelled as in the catalogue, since they also go into the expected texts, where
    // case counts although the lookup ignores it.
    const char* const digests[] = {"CRC16",  "CRC24",  "CRC32",  "Adler32",   "CRC64", "eDonkey",
                                   "eMule",  "MD4",    "MD5",    "RIPEMD160", "SHA1",  "SHA224",
                                   "SHA256", "SHA384", "SHA512", "Whirlpool"};
    for (const char* digest : digests) {
        const QString name = QString::fromLatin1(digest);
        // For MD5 the expected examples are MD5(String,Format) here and FileMD5(FileName,Format)
        // for the file. The reference stays good through the second lookup, which changes nothing
        // in the catalogue.
        const TTlyFunction& text = Entry(digest);
        EXPECT_EQ(text.FunctionType, T::tlftString) << digest;
        EXPECT_EQ(text.Example, name + QStringLiteral("(String,Format)"));
        EXPECT_EQ(text.Description,
                  QStringLiteral("Returns ") + name +
                      QStringLiteral(" checksum of a String, Format 0=HEX ,1=Base64"));
        // The digest keeps its own first letter, so eMule becomes FileeMule. The bytes sit in a
        // named variable because constData() points into them.
        const QByteArray fileName = "File" + QByteArray(digest);
        const TTlyFunction& file = Entry(fileName.constData());
        EXPECT_EQ(file.FunctionType, T::tlftFileSystem) << digest;
        EXPECT_EQ(file.Example,
                  QStringLiteral("File") + name + QStringLiteral("(FileName,Format)"));
        EXPECT_EQ(file.Description,
                  QStringLiteral("Returns ") + name +
                      QStringLiteral(" checksum of a File, Format 0=HEX ,1=Base64"));
    }
}

// A template's example is the code the editor inserts, lines joined by CR LF.
TEST_F(Catalogue, TemplatesHoldTheirCode) {
    // Lines are compared to the last blank: "try " and "case A of " end in a space that is part of
    // the expected text, as are the leading spaces of indented lines.
    struct Case {
        const char* name;
        std::initializer_list<const char*> lines;
    };
    const Case cases[] = {
        {"Using Variables", {"begin", "  Result :=GetVariable('Variable Name')", "end;"}},
        {"Default Template", {"begin", " Result:=12", "end;"}},
        {"Variable declaration", {"var", "MyVariable : integer;"}},
        {"Constant declaration", {"const", "version='1.23;"}},
        {"If statement", {"if A < B then", "Result := A", "else", "Result := B"}},
        {"For loop", {"For i:=0 to 10 do"}},
        {"While loop", {"while a>b do"}},
        {"Repeat loop", {"repeat until a>b"}},
        {"Case statement",
         {"case A of ", "    1:", "       Result := 1;", "    2:", "      Result := 3;", "    else",
          "      Result := 5;", "  end;"}},
        {"Try finally", {"try ", "finally", "end;"}},
        {"Try except", {"try ", "except", "end;"}},
    };
    for (const auto& [name, lines] : cases) {
        const TTlyFunction& entry = Entry(name);
        EXPECT_EQ(entry.FunctionType, T::tlftTemplates) << name;
        // join sets the break between lines, not after the last: the three lines of Default
        // Template have two CR LF, and a one-line template such as For loop has none.
        EXPECT_EQ(entry.Example, Names(lines).join(QStringLiteral("\r\n"))) << name;
    }
}

TEST_F(Catalogue, ProceduresAreWrittenWithASemicolon) {
    QStringList names;
    GetFunctionNames(T::tlftProcedures, names, TlyFunctions());
    // Stops the loop below from passing without a single check on an empty list.
    ASSERT_EQ(names.size(), 8);
    for (const QString& name : names) {
        // Break expects "Break;" and True expects "True;", with no arguments shown. The temporary
        // from toLatin1 lives to the end of the expression, long enough for Entry to read it.
        EXPECT_EQ(Entry(name.toLatin1().constData()).Example, name + QLatin1Char(';'));
    }
}

// The names the script unit registers, in its registration order.
const char* const kScriptFunctions[] = {
    "UpperCase",
    "LowerCase",
    "Replace",
    "SubString",
    "RightString",
    "LeftString",
    "AddCharLeft",
    "AddCharRight",
    "MakeString",
    "DeleteSpaces",
    "ProperCase",
    "FirstUp",
    "Sign",
    "Month",
    "Day",
    "Hour",
    "Minute",
    "Second",
    "YearS",
    "MonthS",
    "DayS",
    "HourS",
    "MinuteS",
    "SecondS",
    "IncDateS",
    "DateDiffS",
    "DecDateS",
    "GetSystemDate",
    "StringToNumber",
    "NumberToString",
    "StringToInteger",
    "IntegerToString",
    "Iif",
    "StrGetLine",
    "CRC16",
    "CRC24",
    "CRC32",
    "Adler32",
    "CRC64",
    "eDonkey",
    "eMule",
    "MD4",
    "MD5",
    "RIPEMD160",
    "SHA1",
    "SHA224",
    "SHA256",
    "SHA384",
    "SHA512",
    "Whirlpool",
    "GUID",
    "FileCRC16",
    "FileCRC24",
    "FileCRC32",
    "FileAdler32",
    "FileCRC64",
    "FileeDonkey",
    "FileeMule",
    "FileMD4",
    "FileMD5",
    "FileRIPEMD160",
    "FileSHA1",
    "FileSHA224",
    "FileSHA256",
    "FileSHA384",
    "FileSHA512",
    "FileWhirlpool",
    "CommandLineParameter",
    "FileSize",
    "FileLine",
    "CopyFile",
    "DeleteCharacters",
    "DeleteLeadingCharacters",
    "DeleteTrailingCharacters",
    "KeepCharacters",
    "Delete",
    "EnsureNoPrefix",
    "EnsureNoSuffix",
    "EnsurePrefix",
    "EnsureSuffix",
    "EscapeString",
    "UnEscapeString",
    "LeftDelete",
    "LeftPad",
    "RightDelete",
    "RightPad",
    "RegularExpression",
    "EncodeXMLElement",
    "DecodeXMLElement",
    "EncodeXMLAttribute",
    "DecodeXMLAttribute",
    "EncodeXMLString",
    "DecodeXMLString",
    "FileToString",
    "StringToFile",
    "FormatStrToDate",
    "DateToEpoch",
    "EpochToDate",
    "GetExcelCellValue",
    "ReleaseMemory",
    "UTCToLocalDateTime",
    "LocalDateTimeToUTC",

};

// The catalogue describes every script function but RightPad, and lists
// Year, which is no script function.
TEST_F(Catalogue, DescribesTheScriptFunctionsWithTheirTwoGaps) {
    QStringList script;
    for (const char* name : kScriptFunctions) {
        script.append(QString::fromLatin1(name));
    }
    // The table is written out here and not read from the script unit, so a function registered
    // there must be added by hand and this number raised.
    ASSERT_EQ(script.size(), 102);
    for (const QString& name : script) {
        // The search takes the whole catalogue, so it does not matter which category describes a
        // function: Delete is found among the strings, CopyFile among the file functions.
        const int index = FindFunctionIndex(name, TlyFunctions());
        if (name == QStringLiteral("RightPad")) {
            // Asserted as missing, not skipped: if the catalogue gains RightPad, this fails and
            // the exception has to go.
            EXPECT_EQ(index, -1);
        } else {
            EXPECT_GE(index, 0) << name.toStdString();
        }
    }
    EXPECT_GE(FindFunctionIndex(QStringLiteral("Year"), TlyFunctions()), 0);
    // contains matches a whole name, so YearS in the list does not count as Year.
    EXPECT_FALSE(script.contains(QStringLiteral("Year")));
    EXPECT_TRUE(script.contains(QStringLiteral("RightPad")));
}

TEST_F(Catalogue, StartupOnceAddAppendsAndFreeEmpties) {
    // SetUp has already filled the list, so this second call must add nothing rather than make it
    // 636.
    StartupTlyFunctions();
    EXPECT_EQ(TlyFunctions().size(), 318u);

    FreeTlyFunctions();
    EXPECT_TRUE(TlyFunctions().empty());
    // Adding to an emptied list does not bring the standard entries back: two calls give two
    // entries, and empty texts are accepted.
    AddTlyFunction(T::tlftMisc, QStringLiteral("A"), QStringLiteral("A(X)"), QStringLiteral("d"));
    AddTlyFunction(T::tlftMath, QStringLiteral("B"), QString(), QString());
    ASSERT_EQ(TlyFunctions().size(), 2u);
    // Points into the list, so it is read before FreeTlyFunctions clears it.
    const TTlyFunction& last = TlyFunctions().back();
    EXPECT_EQ(last.Name, QStringLiteral("B"));
    EXPECT_EQ(last.FunctionType, T::tlftMath);
    EXPECT_EQ(TlyFunctions().front().Example, QStringLiteral("A(X)"));
    EXPECT_EQ(TlyFunctions().front().Description, QStringLiteral("d"));

    FreeTlyFunctions();
    // One registrar alone gives entries 0 to 57. The eleven string functions from UpperCase to
    // FirstUp are not among them, which is why 58 stands here and 69 in the category counts.
    RegisterStringFunctions();
    EXPECT_EQ(TlyFunctions().size(), 58u);
    EXPECT_EQ(TlyFunctions().back().Name, QStringLiteral("DecodeXMLString"));

    // Emptied first, so that start-up builds the full list from nothing instead of meeting the 58
    // entries. This also leaves the shared list complete for a test that runs later.
    FreeTlyFunctions();
    StartupTlyFunctions();
    EXPECT_EQ(TlyFunctions().size(), 318u);
}

}  // namespace
}  // namespace tly
