// The native routines behind the "TLY" file and process functions. Every
// call opens and closes its files itself; nothing is cached. Linux has no
// share modes: a file being read may be written by others meanwhile, and
// "deny writing" cannot be asked for.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tly::script {

// The size in bytes (64-bit: 2 GiB and more are exact); 0 when no file of
// that name exists; TlyError (I/O error) when it exists but cannot be read.
std::int64_t FileSize(const QString& fileName);

// Line `lineNumber` (from 0) of the file, read as ANSI bytes with no
// byte-order mark recognised: a line ends at LF, the CR before it removed,
// and a CR that no LF follows is dropped. Empty text past the last line or
// for a negative number; ScriptError (I/O error) when the file cannot be read.
QString FileLine(const QString& fileName, std::int32_t lineNumber);

// True when the file was copied. With failIfExists an existing target is
// left alone (false); otherwise it is overwritten. Never throws; a source
// and target that are the same file give false and lose nothing.
bool CopyFile(const QString& sourceFile, const QString& targetFile, bool failIfExists) noexcept;

// The file's bytes; empty for an empty name without touching any file.
// ScriptError when it cannot be opened or read.
QByteArray FileToString(const QString& fileName);

// Creates the file or empties it, and writes the bytes (no byte-order mark).
// ScriptError when it cannot be created or written.
void StringToFile(const QString& fileName, const QByteArray& bytes);

// The text the cell (A1 style) shows in the named sheet of a workbook.
// Empty text, without opening anything, for a name or sheet that is blank
// (blanks and control characters) or a file that does not exist; empty text
// for any failure while reading. Never throws.
QString GetExcelCellValue(const QString& fileName, const QString& sheet,
                          const QString& cell) noexcept;

// 0: the program file's full path; 1 to n: the process's arguments;
// anything else: empty text.
QString CommandLineParameter(std::int32_t number);

// Returns free memory of the heap to the operating system; errors ignored.
void ReleaseMemory() noexcept;

}  // namespace tly::script
