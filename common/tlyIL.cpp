/*
 * Builds an in-memory catalogue of the functions, system variables, code templates and procedures
 * offered for Pascal-like script code. It holds texts only: nothing here runs a listed function or
 * gives a variable a value. StartupTlyFunctions calls the Register routines in a fixed order; they
 * pass literal tables to small Add helpers, which shape the texts and append them through
 * AddTlyFunction to a single static catalogue. TlyFunctions hands that container out by reference,
 * and FreeTlyFunctions empties it so that a later start can build it again. Entries are neither
 * sorted nor merged, so the order of the calls and of the tables is the order of the list.
 */
#include "tlyIL.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

namespace tly {
namespace {

using T = TTlyFunctionType;

// One entry of the lists below (all texts are ASCII).
struct Entry {
    // Stored as written, with no check whether an entry of the same name exists already.
    const char* name;
    // The form of a call, such as "IntToHex(Integer,Digits):String": parameters in parentheses,
    // then a colon and the result type. A function without parameters has no parentheses
    // ("Now:DateTime"), and one without a result has no colon part ("SetLength(S,NewLength)").
    const char* example;
    // Long texts are split into adjacent literals, which the compiler joins with nothing in
    // between, so a blank needed at the break has to stand inside one of the pieces. A comma left
    // by mistake between two pieces would start a further field instead.
    const char* description;
};

// The state shared by every routine here. It has no lock, so registering or freeing must not run
// while another thread reads the list.
struct Catalogue {
    // Grows only at its end, through AddTlyFunction, and is emptied only by FreeTlyFunctions.
    TTlyFunctions functions;
    // Tells whether the built-in entries are in place, not whether the list is empty: entries
    // added through AddTlyFunction alone leave it false.
    bool built = false;
};

// Gives access to the single catalogue, which is created at the first call. Code that registers an
// entry during static initialisation therefore still finds it constructed, whatever the order in
// which the source files are initialised.
Catalogue& TheCatalogue() {
    static Catalogue catalogue;
    return catalogue;
}

// Turns a literal table into catalogue entries of one category, in the order of the table. The
// Latin-1 conversion is exact for the ASCII texts used here; a character outside ASCII, stored as
// several bytes in a UTF-8 source, would come out as several wrong characters.
void AddEntries(T functionType, std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
        AddTlyFunction(functionType, QString::fromLatin1(e.name), QString::fromLatin1(e.example),
                       QString::fromLatin1(e.description));
    }
}

// The sixteen digests, each offered for a text (string category) and for a
// file (file-system category, the name prefixed with "File").
constexpr const char* kDigests[] = {
    "CRC16", "CRC24",     "CRC32", "Adler32", "CRC64",  "eDonkey", "eMule",  "MD4",
    "MD5",   "RIPEMD160", "SHA1",  "SHA224",  "SHA256", "SHA384",  "SHA512", "Whirlpool",
};

// Generates the entries for the digest list so that name, example and description cannot drift
// apart. The prefix goes in front of the digest's name in both name and example, while the
// arguments are appended to the example only, and the subject ends up in the description.
void AddDigests(T functionType, const QString& prefix, const QString& arguments,
                const QString& subject) {
    for (const char* digest : kDigests) {
        const QString name = QString::fromLatin1(digest);
        // With prefix "File", arguments "(FileName,Format)" and subject "File", the digest MD5
        // becomes the name "FileMD5", the example "FileMD5(FileName,Format)" and a description
        // starting "Returns MD5 checksum of a File". The description uses the bare digest name,
        // without the prefix.
        AddTlyFunction(functionType, prefix + name, prefix + name + arguments,
                       QStringLiteral("Returns ") + name + QStringLiteral(" checksum of a ") +
                           subject + QStringLiteral(", Format 0=HEX ,1=Base64"));
    }
}

// A template: its lines, joined by CR LF, are the code the editor inserts.
struct Template {
    // A title to choose the template by, not an identifier, so it may contain blanks.
    const char* name;
    // Stands before the code in this struct but is handed on after it, because AddTlyFunction
    // takes the example first and the description last.
    const char* description;
    // Only refers to an array of pointers that lives as long as the call it is written in. A
    // Template must therefore be used up inside AddTemplates and not be stored for later.
    std::initializer_list<const char*> lines;
};

// Stores templates as ordinary entries: the joined code takes the place of the example, so whoever
// reads the catalogue finds the text to insert in the same field that holds the call form of a
// function.
void AddTemplates(std::initializer_list<Template> templates) {
    for (const Template& t : templates) {
        // Created anew for each template, so the lines of one do not run on into the next.
        QStringList lines;
        for (const char* line : t.lines) {
            lines.append(QString::fromLatin1(line));
        }
        // Line ends go between the lines only, with none after the last. "Default Template"
        // becomes "begin", CR LF, " Result:=12", CR LF, "end;", and a template of one line
        // contains no line end at all.
        AddTlyFunction(T::tlftTemplates, QString::fromLatin1(t.name),
                       lines.join(QStringLiteral("\r\n")), QString::fromLatin1(t.description));
    }
}

// A procedure's example is its name followed by ";".
void AddProcedures(std::initializer_list<std::pair<const char*, const char*>> procedures) {
    for (const auto& [name, description] : procedures) {
        const QString text = QString::fromLatin1(name);
        // The name "Break" gives the example "Break;". The semicolon is added here, so the tables
        // list the bare word, and one written there as well would appear twice.
        AddTlyFunction(T::tlftProcedures, text, text + QLatin1Char(';'),
                       QString::fromLatin1(description));
    }
}

// System variables carry neither example nor description.
void AddVariables(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // The name goes in with its angle brackets, exactly as listed. Both other fields are empty
        // texts, so code that shows an entry has to cope with a missing example and description.
        AddTlyFunction(T::tlftVariables, QString::fromLatin1(name), QString(), QString());
    }
}

// The registration runs below follow the catalogue's order; a category
// whose entries come in two runs (string, conversion, number, date and time,
// miscellaneous) gets its later entries from RegisterLaterFunctions.
void RegisterConversionFunctions() {
    // First run of the conversion category. The pairs differ in how they treat bad input: by the
    // descriptions StrToInt raises an error for "x", while StrToIntDef("x",5) gives 5. Digits in
    // IntToHex is a minimum width, so IntToHex(16,4) is "0010" and a longer number is not cut.
    AddEntries(
        T::tlftConversion,
        {
            {"IntToStr", "IntToStr(Integer):String", "Converts an integer into its decimal text."},
            {"IntToHex", "IntToHex(Integer,Digits):String",
             "Converts an integer into hexadecimal text of at least Digits digits."},
            {"StrToInt", "StrToInt(String):Integer",
             "Converts a decimal or hexadecimal text into an integer and raises an error for text "
             "that is no integer."},
            {"StrToIntDef", "StrToIntDef(String,Default):Integer",
             "Converts a decimal or hexadecimal text into an integer, or returns Default for text "
             "that is no integer."},
            {"FloatToStr", "FloatToStr(Float):String",
             "Converts a floating-point number into text in the general number format."},
            {"StrToFloat", "StrToFloat(String):Float",
             "Converts text written with the locale's decimal separator into a floating-point "
             "number."},
            {"DateToStr", "DateToStr(Date):String",
             "Converts the date part of a date-time into text in the locale's short date format."},
            {"TimeToStr", "TimeToStr(Time):String",
             "Converts the time part of a date-time into text in the locale's long time format."},
            {"DateTimeToStr", "DateTimeToStr(DateTime):String",
             "Converts a date-time into text in the locale's short date and long time formats."},
            {"StrToDate", "StrToDate(String):Date",
             "Converts text in the locale's short date format into a date."},
            {"StrToTime", "StrToTime(String):Time",
             "Converts text in the locale's time format into a time of day."},
            {"StrToDateTime", "StrToDateTime(String):DateTime",
             "Converts text in the locale's date and time formats into a date-time."},
        });
}

// Fills the file-system category completely, in three steps: a table, the generated digest entries
// and a second table. The split is needed because AddEntries takes literal tables only, and it
// places the digests between RemoveDir and FileSize.
void RegisterFileSystemFunctions() {
    // The drive argument of DiskFree and DiskSize is a number: 0 is the current drive and 1 is A,
    // so drive C is 3. Failure is reported in different ways, -1 from these two and from FileAge
    // but False from the functions that return a Boolean, so the text of each entry has to name
    // its own.
    AddEntries(
        T::tlftFileSystem,
        {
            {"FileAge", "FileAge(FileName):Integer",
             "Returns the time stamp of the file's last change, or -1 when the file does not "
             "exist."},
            {"FileExists", "FileExists(FileName):Boolean", "Returns True when the file exists."},
            {"DeleteFile", "DeleteFile(FileName):Boolean",
             "Deletes the file and returns True when it was deleted."},
            {"RenameFile", "RenameFile(OldName,NewName):Boolean",
             "Renames the file OldName to NewName and returns True when it was renamed."},
            {"ChangeFileExt", "ChangeFileExt(FileName,Extension):String",
             "Returns the file name with its extension replaced by Extension."},
            {"ExtractFilePath", "ExtractFilePath(FileName):String",
             "Returns the drive and folder part of the file name, ending with the path separator."},
            {"ExtractFileDir", "ExtractFileDir(FileName):String",
             "Returns the drive and folder part of the file name without the final path "
             "separator."},
            {"ExtractFileDrive", "ExtractFileDrive(FileName):String",
             "Returns the drive or network share part of the file name."},
            {"ExtractFileName", "ExtractFileName(FileName):String",
             "Returns the name and extension part of the file name, without its folder."},
            {"ExtractFileExt", "ExtractFileExt(FileName):String",
             "Returns the extension of the file name, the dot included."},
            {"ExpandFileName", "ExpandFileName(FileName):String",
             "Returns the full path of a relative file name."},
            {"ExpandUNCFileName", "ExpandUNCFileName(FileName):String",
             "Returns the full path of the file name, in network form for a file on a network "
             "share."},
            {"ExtractRelativePath", "ExtractRelativePath(BaseName,DestName):String",
             "Returns the path of DestName relative to the folder of BaseName."},
            {"DiskFree", "DiskFree(Drive):Int64",
             "Returns the free bytes of the drive (0 the current one, 1 A, 2 B and so on), or -1 "
             "for a drive that does not exist."},
            {"DiskSize", "DiskSize(Drive):Int64",
             "Returns the size in bytes of the drive (0 the current one, 1 A, 2 B and so on), or "
             "-1 "
             "for a drive that does not exist."},
            {"GetCurrentDir", "GetCurrentDir:String", "Returns the current folder."},
            {"SetCurrentDir", "SetCurrentDir(Dir):Boolean",
             "Makes Dir the current folder and returns True when it succeeded."},
            {"CreateDir", "CreateDir(Dir):Boolean",
             "Creates the folder Dir and returns True when it was created."},
            {"RemoveDir", "RemoveDir(Dir):Boolean",
             "Removes the empty folder Dir and returns True when it was removed."},
        });
    // Adds "FileCRC16" to "FileWhirlpool". The prefix keeps them apart from the string digests,
    // which RegisterStringFunctions offers under the bare names.
    AddDigests(T::tlftFileSystem, QStringLiteral("File"), QStringLiteral("(FileName,Format)"),
               QStringLiteral("File"));
    // FileLine counts lines from 0, so the first line is FileLine(FileName,0), whereas StrGetLine
    // in the string category counts its fields from 1. FileSize returns 0 both for an empty file
    // and for a missing one, and FileExists tells the two apart.
    AddEntries(
        T::tlftFileSystem,
        {
            {"FileSize", "FileSize(FileName):Integer",
             "Returns the size of the file in bytes, or 0 when no file of that name exists."},
            {"FileLine", "FileLine(FileName,LineNumber):String",
             "Returns line LineNumber, counted from 0, of the text file, or empty text when the "
             "file has no such line."},
            {"CopyFile", "CopyFile(SourceFile,TargetFile,FailIfExists):Boolean",
             "Copies SourceFile to TargetFile and returns True when it was copied; with "
             "FailIfExists True an existing TargetFile is left alone."},
        });
}

// Fills the mathematics category in one run, so RegisterLaterFunctions has nothing to add to it.
// Rounding, absolute value, minimum and maximum are not here but in the number category.
void RegisterMathFunctions() {
    // The twelve angle conversions cover four units, each converted into the three others: a
    // quarter turn is 0.25 cycles, 90 degrees, 100 grads or Pi/2 radians. The trigonometric
    // functions take radians, so an angle in degrees goes through DegToRad first. Cot and Cotan
    // describe the same value, as do Csc and Cosecant, and each spelling needs an entry of its own
    // to be offered.
    AddEntries(
        T::tlftMath,
        {
            {"Sqr", "Sqr(X):Float", "Returns the square of X."},
            {"Sqrt", "Sqrt(X):Float", "Returns the square root of X."},
            {"Exp", "Exp(X):Float", "Returns e raised to the power X."},
            {"Ln", "Ln(X):Float", "Returns the natural logarithm of X."},
            {"Sin", "Sin(X):Float", "Returns the sine of the angle X given in radians."},
            {"Cos", "Cos(X):Float", "Returns the cosine of the angle X given in radians."},
            {"Tan", "Tan(X):Float", "Tan returns the tangent of X. Tan(X), = Sin(X), / Cos(X)"},
            {"ArcTan", "ArcTan(X):Float", "ArcTan returns the arctangent of X in radians."},
            {"PI", "PI:Float", "Returns the number Pi, 3.1415926535897932385."},
            {"ArcCos", "ArcCos(X):Float",
             "Returns the angle in radians, from 0 to Pi, whose cosine is X."},
            {"ArcCosh", "ArcCosh(X):Float", "Returns the inverse hyperbolic cosine of X."},
            {"ArcCot", "ArcCot(X):Float", "Returns the angle in radians whose cotangent is X."},
            {"ArcCotH", "ArcCotH(X):Float", "Returns the inverse hyperbolic cotangent of X."},
            {"ArcCsc", "ArcCsc(X):Float", "Returns the angle in radians whose cosecant is X."},
            {"ArcCscH", "ArcCscH(X):Float", "Returns the inverse hyperbolic cosecant of X."},
            {"ArcSec", "ArcSec(X):Float", "Returns the angle in radians whose secant is X."},
            {"ArcSecH", "ArcSecH(X):Float", "Returns the inverse hyperbolic secant of X."},
            {"ArcSin", "ArcSin(X):Float",
             "Returns the angle in radians, from -Pi/2 to Pi/2, whose sine is X."},
            {"ArcSinh", "ArcSinh(X):Float", "Returns the inverse hyperbolic sine of X."},
            {"ArcTan", "ArcTan(X):Float",
             "Returns the angle in radians, from -Pi/2 to Pi/2, whose tangent is X."},
            {"ArcTanh", "ArcTanh(X):Float", "Returns the inverse hyperbolic tangent of X."},
            {"Cosecant", "Cosecant(X):Float",
             "Returns the cosecant, 1 / Sin(X), of the angle X given in radians."},
            {"Cosh", "Cosh(X):Float", "Returns the hyperbolic cosine of X."},
            {"Cot", "Cot(X):Float",
             "Returns the cotangent, Cos(X) / Sin(X), of the angle X given in radians."},
            {"Cotan", "Cotan(X):Float",
             "Returns the cotangent, 1 / Tan(X), of the angle X given in radians."},
            {"CotH", "CotH(X):Float", "Returns the hyperbolic cotangent of X."},
            {"Csc", "Csc(X):Float",
             "Returns the cosecant, 1 / Sin(X), of the angle X given in radians."},
            {"CscH", "CscH(X):Float", "Returns the hyperbolic cosecant of X."},
            {"CycleToDeg", "CycleToDeg(Cycles):Float",
             "Converts an angle from cycles (full turns) into degrees."},
            {"CycleToGrad", "CycleToGrad(Cycles):Float",
             "Converts an angle from cycles (full turns) into grads."},
            {"CycleToRad", "CycleToRad(Cycles):Float",
             "Converts an angle from cycles (full turns) into radians."},
            {"DegToCycle", "DegToCycle(Degrees):Float",
             "Converts an angle from degrees into cycles (full turns)."},
            {"DegToGrad", "DegToGrad(Degrees):Float", "Converts an angle from degrees into grads."},
            {"DegToRad", "DegToRad(Degrees):Float", "Converts an angle from degrees into radians."},
            {"GradToCycle", "GradToCycle(Grads):Float",
             "Converts an angle from grads into cycles (full turns)."},
            {"GradToDeg", "GradToDeg(Grads):Float", "Converts an angle from grads into degrees."},
            {"GradToRad", "GradToRad(Grads):Float", "Converts an angle from grads into radians."},
            {"Hypot", "Hypot(X,Y):Float",
             "Returns the length of the hypotenuse of a right triangle with the sides X and Y."},
            {"IntPower", "IntPower(Base,Exponent):Float",
             "Returns Base raised to the integer power Exponent."},
            {"Ldexp", "Ldexp(X,P):Float", "Returns X multiplied by 2 raised to the power P."},
            {"LnXP1", "LnXP1(X):Float", "Returns the natural logarithm of X + 1."},
            {"Log10", "Log10(X):Float", "Returns the logarithm of X to base 10."},
            {"Log2", "Log2(X):Float", "Returns the logarithm of X to base 2."},
            {"LogN", "LogN(Base,X):Float", "Returns the logarithm of X to the given base."},
            {"Power", "Power(Base,Exponent):Float", "Returns Base raised to the power Exponent."},
            {"RadToCycle", "RadToCycle(Radians):Float",
             "Converts an angle from radians into cycles (full turns)."},
            {"RadToDeg", "RadToDeg(Radians):Float", "Converts an angle from radians into degrees."},
            {"RadToGrad", "RadToGrad(Radians):Float", "Converts an angle from radians into grads."},
            {"Sec", "Sec(X):Float",
             "Returns the secant, 1 / Cos(X), of the angle X given in radians."},
            {"SecH", "SecH(X):Float", "Returns the hyperbolic secant of X."},
            {"Sinh", "Sinh(X):Float", "Returns the hyperbolic sine of X."},
            {"Tan", "Tan(X):Float", "Returns the tangent of the angle X given in radians."},
            {"Tanh", "Tanh(X):Float", "Returns the hyperbolic tangent of X."},
        });
}

// Lists the names of the system variables under their own category. No value is set here, and a
// name in this list does not by itself make the variable exist.
void RegisterSystemVariables() {
    // The angle brackets, blanks, slashes and letter case belong to the names, as in
    // "<Transformation Records/Sec>", and are stored unchanged. A name altered here would no
    // longer be the same text as the one used where the variable gets its value.
    AddVariables({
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
    });
}

// First run of the number category; Sign follows from RegisterLaterFunctions and so ends up behind
// these entries.
void RegisterNumberFunctions() {
    // The rounding functions differ for halves and for negative numbers, which their texts have to
    // keep clear: for -1.5 Floor gives -2 while Ceil and Trunc give -1. Round takes a half to the
    // even neighbour, so 2.5 becomes 2 and 3.5 becomes 4. The upper bound of RandomRange is left
    // out: RandomRange(1,7) yields 1 to 6.
    AddEntries(
        T::tlftNumber,
        {
            {"Abs", "Abs(X):Number", "Returns the absolute value of X."},
            {"Floor", "Floor(X):Integer", "Returns the greatest integer that is not above X."},
            {"Round", "Round(X):Int64",
             "Returns X rounded to the nearest integer, a half to the even neighbour."},
            {"Trunc", "Trunc(X):Int64", "Returns X without its fractional part."},
            {"Ceil", "Ceil(X):Integer", "Returns the smallest integer that is not below X."},
            {"Max", "Max(A,B):Number", "Returns the greater of A and B."},
            {"Min", "Min(A,B):Number", "Returns the smaller of A and B."},
            {"RandG", "RandG(Mean,StdDev):Float",
             "Returns a random number from a normal distribution with the given mean and standard "
             "deviation."},
            {"RandomRange", "RandomRange(AFrom,ATo):Integer",
             "Returns a random integer from AFrom up to, but not including, ATo."},
        });
}

// First run of the date and time category, with functions that work on date-time values. Those
// that read a date from text by a format are added later, by RegisterLaterFunctions.
void RegisterDateTimeFunctions() {
    // Date, Time and Now take no argument, so their examples go straight from the name to the
    // result type. IncMonth keeps the day within the target month: 31 January moved by one month
    // gives the last day of February, not a date in March.
    AddEntries(
        T::tlftDatetime,
        {
            {"EncodeDate", "EncodeDate(Year,Month,Day):Date",
             "Returns the date of the given year, month and day."},
            {"EncodeTime", "EncodeTime(Hour,Min,Sec,MSec):Time",
             "Returns the time of day of the given hour, minute, second and millisecond."},
            {"DayOfWeek", "DayOfWeek(Date):Integer",
             "Returns the day of the week of the date, 1 for Sunday to 7 for Saturday."},
            {"Date", "Date:Date", "Returns the current date."},
            {"Time", "Time:Time", "Returns the current time of day."},
            {"Now", "Now:DateTime", "Returns the current date and time."},
            {"IncMonth", "IncMonth(Date,NumberOfMonths):Date",
             "Returns the date moved by NumberOfMonths calendar months, the day kept within the "
             "target month."},
            {"IsLeapYear", "IsLeapYear(Year):Boolean",
             "Returns True when the year is a leap year."},
            {"FormatDateTime", "FormatDateTime(Format,DateTime):String",
             "Returns the date-time as text formatted with the format specifiers of Format."},
            {"UTCToLocalDateTime", "UTCToLocalDateTime(DateTime):DateTime",
             "Converts a UTC date-time into the date-time of the local time zone."},
            {"LocalDateTimeToUTC", "LocalDateTimeToUTC(DateTime):DateTime",
             "Converts a date-time of the local time zone into UTC."},
        });
}

// First run of the miscellaneous category; Iif, GetSystemVariable and GetExcelCellValue follow
// from RegisterLaterFunctions.
void RegisterMiscFunctions() {
    // The single quotes in examples such as GetVariable('Variable Name') are part of the text and
    // show that the argument is a string literal; the words inside them are a placeholder.
    // SetLength, SetVariable, SetPackageVariable, StringToFile and ReleaseMemory show no result
    // type because they are called as statements.
    AddEntries(
        T::tlftMisc,
        {
            {"High", "High(X):Integer",
             "Returns the highest index of an array or the highest value of an ordinal type."},
            {"Low", "Low(X):Integer",
             "Returns the lowest index of an array or the lowest value of an ordinal type."},
            {"SetLength", "SetLength(S,NewLength)",
             "Sets the length of a string or dynamic array variable."},
            {"SetVariable", "SetVariable('Variable Name',Value)", "Sets the value of a variable."},
            {"GetVariable", "GetVariable('Variable Name'):String",
             "Returns the value of a variable."},
            {"SetPackageVariable", "SetPackageVariable('Variable Name',Value)",
             "Sets the value of a variable of the running package."},
            {"GetPackageVariable", "GetPackageVariable('Variable Name'):String",
             "Returns the value of a variable of the running package."},
            {"ExecuteObject", "ExecuteObject('Object Name'):Boolean",
             "Runs the named object of the repository and returns True when it succeeded."},
            {"FileToString", "FileToString(FileName):String",
             "Returns the whole content of the file as a byte string."},
            {"StringToFile", "StringToFile(FileName,String)",
             "Writes the string in the ANSI code page to the file, replacing its content."},
            {"CommandLineParameter", "CommandLineParameter(ParameterNumber):String",
             "Returns the command-line argument of that number, the program's path for 0, or empty "
             "text beyond the last one."},
            {"ReleaseMemory", "ReleaseMemory",
             "Asks the operating system to take back as much of the process's memory as it can."},
        });
}

// Registers the code templates. They come after all functions and variables, since
// StartupTlyFunctions calls this routine late.
void RegisterTemplates() {
    // Each inner list is the code line by line, and the blanks at the start of a literal are the
    // indentation that will be inserted. "Case statement" has eight lines and therefore seven line
    // ends. Line ends must not be written into the literals, because AddTemplates puts them in.
    AddTemplates({
        {"Using Variables",
         "Returns the value of a variable as the result.",
         {"begin", "  Result :=GetVariable('Variable Name')", "end;"}},
        {"Default Template", "Basic template", {"begin", " Result:=12", "end;"}},
        {"Variable declaration", "Declares a variable.", {"var", "MyVariable : integer;"}},
        {"Constant declaration", "Declares a constant.", {"const", "version='1.23;"}},
        {"If statement",
         "Chooses the result by a condition.",
         {"if A < B then", "Result := A", "else", "Result := B"}},
        {"For loop", "Repeats a statement for each value of a counter.", {"For i:=0 to 10 do"}},
        {"While loop", "Repeats a statement while a condition holds.", {"while a>b do"}},
        {"Repeat loop", "Repeats statements until a condition holds.", {"repeat until a>b"}},
        {"Case statement",
         "Chooses the result by the value of an expression.",
         {"case A of ", "    1:", "       Result := 1;", "    2:", "      Result := 3;", "    else",
          "      Result := 5;", "  end;"}},
        {"Try finally",
         "Runs the finally part even when the try part raises an error.",
         {"try ", "finally", "end;"}},
        {"Try except",
         "Runs the except part when the try part raises an error.",
         {"try ", "except", "end;"}},
    });
}

// Registers the last category of the list, so its entries close a catalogue to which nothing else
// has been added.
void RegisterProcedures() {
    // Each pair is a bare word and its description, from which AddProcedures makes the example.
    // The constants Null, True and False take the same path, so their examples read "Null;",
    // "True;" and "False;".
    AddProcedures({
        {"Break", "Leaves the innermost loop."},
        {"Continue", "Goes on with the next pass of the innermost loop."},
        {"Exit", "Leaves the current block."},
        {"Abort", "Ends the run with a silent error."},
        {"Beep", "Sounds the system's beep."},
        {"Null", "The null value."},
        {"True", "The truth value true."},
        {"False", "The truth value false."},
    });
}

// The remaining entries of the categories whose first part was registered
// earlier, in the catalogue's order.
void RegisterLaterFunctions() {
    // Continues the string category behind DecodeXMLString, the last entry of its first part.
    // AddCharLeft pads up to a total length, not by a number of characters: Char "0", String "7"
    // and Count 3 give "007". Its arguments start with the character, whereas LeftPad in the first
    // part starts with the string, so the examples of the two must not be swapped.
    AddEntries(
        T::tlftString,
        {
            {"UpperCase", "UpperCase(String):String",
             "Returns the string with every letter converted to upper case."},
            {"Replace", "Replace(String,OldPattern,NewPattern):String",
             "Returns the string with every occurrence of OldPattern, letter case significant, "
             "replaced by NewPattern."},
            {"SubString", "SubString(String,Index,Count):String",
             "Returns Count characters of the string from position Index, counted from 1."},
            {"RightString", "RightString(String,Count):String",
             "Returns the last Count characters of the string."},
            {"LeftString", "LeftString(String,Count):String",
             "Returns the first Count characters of the string."},
            {"AddCharLeft", "AddCharLeft(Char,String,Count):String",
             "Returns the string preceded by as many copies of Char as make it Count characters "
             "long; a longer string is never cut."},
            {"AddCharRight", "AddCharRight(Char,String,Count):String",
             "Returns the string followed by as many copies of Char as make it Count characters "
             "long; a longer string is never cut."},
            {"MakeString", "MakeString(Char,Count):String", "Returns Count copies of Char."},
            {"DeleteSpaces", "DeleteSpaces(String):String",
             "Returns the string with every run of two or more spaces reduced to one space."},
            {"ProperCase", "ProperCase(String):String",
             "Returns the string in lower case with its first character and every character after "
             "a space in upper case."},
            {"FirstUp", "FirstUp(String):String",
             "Returns the string in lower case with its first character and every character after "
             "a space in upper case, as ProperCase does."},
        });
    // The only late entry of its category; it follows RandomRange when the list is filtered by
    // number functions.
    AddEntries(T::tlftNumber, {
                                  {"Sign", "Sign(X):Integer",
                                   "Returns -1 for a negative number, 0 for zero and 1 for a "
                                   "positive number."},
                              });
    // These functions take the date as text together with a format that tells how to read it,
    // unlike the first run, which works on date-time values. Year to Second return numbers and
    // YearS to SecondS return text without leading zeros, so month "03" comes back as "3". The
    // ChangeType words have to be spelled out in the descriptions, as the examples show the
    // parameter by name only; MONTH_EXACT is listed for DateDiffS alone.
    AddEntries(
        T::tlftDatetime,
        {
            {"Year", "Year(Date,Format):Integer", "Year('01012003','DDMMYYYY')"},
            {"Month", "Month(Date,Format):Integer",
             "Returns the month of the date text, read with its format, as a number."},
            {"Day", "Day(Date,Format):Integer",
             "Returns the day of the date text, read with its format, as a number."},
            {"Hour", "Hour(Date,Format):Integer",
             "Returns the hour of the date text, read with its format, as a number."},
            {"Minute", "Minute(Date,Format):Integer",
             "Returns the minute of the date text, read with its format, as a number."},
            {"Second", "Second(Date,Format):Integer",
             "Returns the second of the date text, read with its format, as a number."},
            {"YearS", "YearS(Date,Format):String",
             "Returns the year of the date text, read with its format, as text without leading "
             "zeros."},
            {"MonthS", "MonthS(Date,Format):String",
             "Returns the month of the date text, read with its format, as text without leading "
             "zeros."},
            {"DayS", "DayS(Date,Format):String",
             "Returns the day of the date text, read with its format, as text without leading "
             "zeros."},
            {"HourS", "HourS(Date,Format):String",
             "Returns the hour of the date text, read with its format, as text without leading "
             "zeros."},
            {"MinuteS", "MinuteS(Date,Format):String",
             "Returns the minute of the date text, read with its format, as text without leading "
             "zeros."},
            {"SecondS", "SecondS(Date,Format):String",
             "Returns the second of the date text, read with its format, as text without leading "
             "zeros."},
            {"IncDateS", "IncDateS(Date,Format,ChangeType,ChangeBy):String",
             "IncDateS('01012003','DDMMYYYY','YEAR',1) ChangeType in "
             "YEAR,MONTH,WEEK,DAY,HOUR,MINUTE,SECOND"},
            {"DateDiffS", "DateDiffS(Date1,Format1,Date2,Format2,ChangeType):Integer",
             "DateDiffS('20030101','YYYYMMDD','20000101','YYYYMMDD','YEAR') ChangeType in "
             "YEAR,MONTH,MONTH_EXACT,WEEK,DAY,HOUR,MINUTE,SECOND"},
            {"DecDateS", "DecDateS(Date,Format,ChangeType,ChangeBy):String",
             "Returns the date text moved back by ChangeBy units of ChangeType (YEAR, MONTH, WEEK, "
             "DAY, HOUR, MINUTE or SECOND), in the same format."},
            {"GetSystemDate", "GetSystemDate(Format):String",
             "Returns the current local date and time formatted with Format."},
            {"DateToEpoch", "DateToEpoch(Date,Format):String",
             "Returns the Unix time in seconds of the date text read with its format."},
            {"EpochToDate", "EpochToDate(Epoch):String",
             "Returns the date and time of a Unix time as text in the format "
             "YYYY-MM-DD HH:NN:SS.ZZZ."},
        });
    // Names here are spelled in full and stand beside the shorter ones of the first run:
    // StringToNumber beside StrToFloat, StringToInteger beside StrToInt. They are entries of their
    // own with their own texts, so a change to one run does not reach the other.
    AddEntries(
        T::tlftConversion,
        {
            {"StringToNumber", "StringToNumber(String):Float",
             "Converts text into a floating-point number and raises a conversion error for text "
             "that is no number."},
            {"NumberToString", "NumberToString(Number):String",
             "Converts a number into text in the general format with up to 15 significant digits."},
            {"StringToInteger", "StringToInteger(String):Integer",
             "Converts text into a 32-bit integer and raises a conversion error for text that is "
             "no integer."},
            {"IntegerToString", "IntegerToString(Number):String",
             "Converts a number into text in the general format with up to 15 significant digits, "
             "as NumberToString does."},
            {"FormatStrToDate", "FormatStrToDate",
             "FormatStrToDate(String,Format):Date ,Converts "
             "String into date"},
        });
    // The accepted names of GetSystemVariable are part of its description, separated by commas,
    // because the catalogue has no field for the values of an argument. They are written without
    // angle brackets, unlike the names that RegisterSystemVariables lists.
    AddEntries(
        T::tlftMisc,
        {
            {"Iif", "Iif(Condition,IfTrue,IfFalse):Variant",
             "Returns IfTrue when Condition is true, otherwise IfFalse."},
            {"GetSystemVariable", "GetSystemVariable('VARIABLENAME'):string",
             "VARIABLENAME=COMPUTERNAME,OSUSERNAME,DBUSERNAME,BLOCKNUMBER,LINENUMBER,RECORDNUMBER,"
             "SYSTEM_DATE,SOURCE_FILE_NAME,SOURCE_TABLE_NAME,OUTPUT_RECORDNUMBER,"
             "SOURCE_FILE_CREATION_DATE"},
            {"GetExcelCellValue", "GetExcelCellValue(FileName,Sheet,Cell):String",
             "Returns the text that the cell, such as A1, shows in the named sheet of the "
             "workbook, "
             "or empty text on any failure."},
        });
}

}  // namespace

// Returns the live container and not a copy. The reference stays good through FreeTlyFunctions and
// a new start, since the container itself is never replaced, but a reference to a single entry
// ends when the list is cleared. Before StartupTlyFunctions it holds only what was added by hand,
// usually nothing.
const TTlyFunctions& TlyFunctions() {
    return TheCatalogue().functions;
}

// The single way into the catalogue, for the helpers above as well as for callers elsewhere. It
// appends without looking for an equal name, so the same name registered twice gives two entries.
// Entries that a caller adds are dropped by FreeTlyFunctions and do not come back with the next
// StartupTlyFunctions.
void AddTlyFunction(TTlyFunctionType functionType, const QString& name, const QString& example,
                    const QString& description) {
    // The braces fill the entry by position, with the category last although it is the first
    // parameter here. Name, example and description share one type, so the compiler would not
    // notice if two of them were swapped.
    TheCatalogue().functions.push_back({name, example, description, functionType});
}

// Registers the first part of the string category. It can be called from outside this file, but it
// neither reads nor sets the built flag, so a call besides the one in StartupTlyFunctions appends
// the same entries once more.
void RegisterStringFunctions() {
    // These twenty entries take indexes 0 to 19 of a catalogue that was empty before the start.
    // Delete returns the shortened string, while Insert shows no result type because it changes
    // the string variable passed to it. Positions count from 1, which is why AnsiPos and Pos can
    // use 0 for a text that was not found.
    AddEntries(
        T::tlftString,
        {
            {"LowerCase", "LowerCase(String):String",
             "Returns the string with every letter converted to lower case."},
            {"AnsiUpperCase", "AnsiUpperCase(String):String",
             "Returns the string converted to upper case by the locale's rules."},
            {"AnsiLowerCase", "AnsiLowerCase(String):String",
             "Returns the string converted to lower case by the locale's rules."},
            {"AnsiCompareStr", "AnsiCompareStr(S1,S2):Integer",
             "Compares two strings by the locale's rules, letter case significant, and returns a "
             "number below, equal to or above 0."},
            {"AnsiCompareText", "AnsiCompareText(S1,S2):Integer",
             "Compares two strings by the locale's rules, letter case ignored, and returns a "
             "number "
             "below, equal to or above 0."},
            {"AnsiStrLIComp", "AnsiStrLIComp(S1,S2,MaxLen):Integer",
             "Compares at most MaxLen characters of two strings, letter case ignored, and returns "
             "a "
             "number below, equal to or above 0."},
            {"AnsiLastChar", "AnsiLastChar(String):Char",
             "Returns the last character of the string."},
            {"Trim", "Trim(String):String",
             "Returns the string without its leading and trailing blanks and control characters."},
            {"TrimLeft", "TrimLeft(String):String",
             "Returns the string without its leading blanks and control characters."},
            {"TrimRight", "TrimRight(String):String",
             "Returns the string without its trailing blanks and control characters."},
            {"QuotedStr", "QuotedStr(String):String",
             "Returns the string enclosed in single quotes, each quote inside it doubled."},
            {"AnsiQuotedStr", "AnsiQuotedStr(String,Quote):String",
             "Returns the string enclosed in the Quote character, each Quote inside it doubled."},
            {"AnsiExtractQuotedStr", "AnsiExtractQuotedStr(String,Quote):String",
             "Returns the text of a string enclosed in the Quote character, without the enclosing "
             "quotes and with doubled quotes made single."},
            {"AnsiPos", "AnsiPos(SubStr,String):Integer",
             "Returns the position of the first occurrence of SubStr in the string, or 0 when it "
             "does not occur."},
            {"Chr", "Chr(Code):Char", "Returns the character with the given code."},
            {"Length", "Length(String):Integer", "Returns the number of characters of the string."},
            {"Copy", "Copy(String,Index,Count):String",
             "Returns Count characters of the string from position Index, counted from 1."},
            {"Pos", "Pos(SubStr,String):Integer",
             "Returns the position of the first occurrence of SubStr in the string, or 0 when it "
             "does not occur."},
            {"Delete", "Delete(String,Index,Count):String",
             "Returns the string without the Count characters that start at position Index."},
            {"Insert", "Insert(Source,String,Index)",
             "Inserts Source into the string variable before position Index."},
        });
    // With an empty prefix the digests keep their bare names, giving "MD5" with the example
    // "MD5(String,Format)". In a list that was empty before, the sixteen entries take indexes 20
    // to 35 and GUID follows at 36.
    AddDigests(T::tlftString, QString(), QStringLiteral("(String,Format)"),
               QStringLiteral("String"));
    // Backslashes and double quotes inside the literals are escaped for C++ only; a doubled
    // backslash in the source is a single one in the stored text. The four Ensure functions ignore
    // letter case, so EnsurePrefix leaves "file.txt" as it is for the prefix "FILE". LeftPad takes
    // the total length, while LeftDelete takes the number of characters to remove.
    AddEntries(
        T::tlftString,
        {
            {"GUID", "GUID:String",
             "Returns a new GUID as 38 characters: upper-case hexadecimal digits with hyphens, in "
             "braces."},
            {"StrGetLine", "StrGetLine(String,FieldNo,Delimiter,Quote):String",
             "Returns field FieldNo, counted from 1, of the string split at Delimiter with Quote "
             "enclosing fields, or empty text when there are fewer fields."},
            {"DeleteCharacters", "DeleteCharacters(String,CharactersToDelete):String",
             "Returns the string without any of the characters of CharactersToDelete."},
            {"DeleteLeadingCharacters", "DeleteLeadingCharacters(String,CharactersToDelete):String",
             "Returns the string without its leading characters that belong to "
             "CharactersToDelete."},
            {"DeleteTrailingCharacters",
             "DeleteTrailingCharacters(String,CharactersToDelete):String",
             "Returns the string without its trailing characters that belong to "
             "CharactersToDelete."},
            {"KeepCharacters", "KeepCharacters(String,CharactersToKeep):String",
             "Returns only the characters of the string that belong to CharactersToKeep, in their "
             "order."},
            {"EnsureNoPrefix", "EnsureNoPrefix(String,Prefix):String",
             "Returns the string without Prefix when it begins with it, letter case ignored."},
            {"EnsureNoSuffix", "EnsureNoSuffix(String,Suffix):String",
             "Returns the string without Suffix when it ends with it, letter case ignored."},
            {"EnsurePrefix", "EnsurePrefix(String,Prefix):String",
             "Returns the string preceded by Prefix unless it begins with it, letter case "
             "ignored."},
            {"EnsureSuffix", "EnsureSuffix(String,Suffix):String",
             "Returns the string followed by Suffix unless it ends with it, letter case ignored."},
            {"EscapeString", "EscapeString(String):String",
             "Returns the string with control characters and backslashes written as backslash "
             "escapes, such as \\n for a carriage return and \\l for a line feed."},
            {"UnEscapeString", "UnEscapeString(String):String",
             "Returns the string with its backslash escapes turned back into their characters."},
            {"LeftDelete", "LeftDelete(String,Length):String",
             "Returns the string without its first Length characters."},
            {"LeftPad", "LeftPad(String,Length,Char):String",
             "Returns the string preceded by as many copies of Char as make it Length characters "
             "long; a longer string is never cut."},
            {"RightDelete", "RightDelete(String,Length):String",
             "Returns the string without its last Length characters."},
            {"RegularExpression", "RegularExpression(String,Expression):Boolean",
             "Returns True when the regular expression, letter case significant, matches a "
             "non-empty part of the string."},
            {"EncodeXMLElement", "EncodeXMLElement(String,ElementName):String",
             "Returns the string, XML-encoded, as the content of an element named ElementName, or "
             "an empty element for empty text."},
            {"DecodeXMLElement", "DecodeXMLElement(String,ElementName):String",
             "Returns the content of an element named ElementName: the text after the first \">\" "
             "without the closing tag, or empty text for an empty element."},
            {"EncodeXMLAttribute", "EncodeXMLAttribute(String,AttributeName):String",
             "Returns AttributeName=\"String\", or empty text for an empty string."},
            {"DecodeXMLAttribute", "DecodeXMLAttribute(String,AttributeName):String",
             "Returns the value of an attribute written as AttributeName=\"value\"."},
            {"EncodeXMLString", "EncodeXMLString(String):String",
             "Returns the string with &, <, >, apostrophes and double quotes replaced by XML "
             "entities."},
            {"DecodeXMLString", "DecodeXMLString(String):String",
             "Returns the string with the five predefined XML entities replaced by their "
             "characters."},
        });
}

// Fills the catalogue with the built-in entries, once until FreeTlyFunctions is called. It does
// not clear the list first, so entries added earlier through AddTlyFunction stay and stand in
// front of the built-in ones.
void StartupTlyFunctions() {
    Catalogue& catalogue = TheCatalogue();
    // A repeated call ends here; without the test it would append every built-in entry a second
    // time.
    if (catalogue.built) {
        return;
    }
    // The order of these calls is the order of the list. Starting from an empty list, the string
    // functions take the first 58 places (20 + 16 + 22) and IntToStr follows at index 58. Moving a
    // call shifts the place of all the entries behind it.
    RegisterStringFunctions();
    RegisterConversionFunctions();
    RegisterFileSystemFunctions();
    RegisterNumberFunctions();
    RegisterDateTimeFunctions();
    RegisterMiscFunctions();
    RegisterMathFunctions();
    RegisterSystemVariables();
    // Has to come after the first runs of the string, conversion, number, date and time, and
    // miscellaneous categories. Within a category the list then shows the first part before the
    // later one, for example LowerCase well ahead of UpperCase.
    RegisterLaterFunctions();
    RegisterTemplates();
    RegisterProcedures();
    // Set last, so the flag is true only when every routine above has run to its end.
    catalogue.built = true;
}

// Empties the catalogue and allows a new build. Entries obtained from TlyFunctions must not be
// used after this call, and calling it on an empty catalogue changes nothing that matters.
void FreeTlyFunctions() {
    Catalogue& catalogue = TheCatalogue();
    catalogue.functions.clear();
    // Without this reset the next StartupTlyFunctions would return at once and leave the list
    // empty.
    catalogue.built = false;
}

}  // namespace tly
