// The debug log of a service program: one file per process, named after the
// program file, its start time and its process id
// ("<program>_YYYYMMDDHHNNSS_<pid>.log"), in the program's folder, or in the
// log folder of the settings when the program's folder is not writable. Each
// line holds the local date and time in the regional short-date and
// long-time format, a TAB and the text, and ends with CR LF.
#pragma once

#include <QDateTime>
#include <QString>

namespace tly {

// The file name for a program file, start time and process id. The
// program's extension, when it has one, is replaced.
QString DebugLogFileName(const QString& programPath, const QDateTime& start, qint64 pid);

// The program's folder when it is writable, else `logDir` (the settings'
// log folder, "\" read as "/") when set, else the program's folder.
QString DebugLogFolder(const QString& programFolder, const QString& logDir);

// Fixes the path of this process's debug log; called once while the program
// starts (after StartupTlyTools). Reads the log folder from the settings
// only when the program's folder is not writable. `eventSource` is the
// event-log source that says when the log cannot be written (empty: the
// program file's name).
void InitDebugLog(const QString& eventSource = {});
void SetDebugLogPath(const QString& path);
QString DebugLogPath();

// One line as written (without the line end).
QString DebugLogLine(const QDateTime& when, const QString& text);

// Appends one whole line under a process-wide lock, opening and closing the
// file each time. Throws TlyError when the file cannot be opened or written;
// the first such failure for a path also writes one event-log warning that
// names the path and the error.
void WriteDebugLog(const QString& text);

}  // namespace tly
