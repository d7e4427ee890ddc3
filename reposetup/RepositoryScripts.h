// Where the repository scripts lie and how a script file is read.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tly::reposetup {

inline constexpr const char* kScriptDir = "Repository";
inline constexpr const char* kDropObjectsFile = "DROP_OBJECTS.SQL";
inline constexpr const char* kCreateObjectsFile = "CREATE_OBJECTS.SQL";
inline constexpr const char* kPopulateObjectsFile = "POPULATE_OBJECTS.SQL";

// The script folder beside a program: programFolder + "/Repository".
QString ScriptFolder(const QString& programFolder);

// scriptFolder + "/" + databaseType + "/" + fileName.
QString ScriptPath(const QString& scriptFolder, const QString& databaseType,
                   const QString& fileName);

struct LoadedScript {
    QStringList lines;
    QString error;  // empty when the file was read
    bool ok() const { return error.isEmpty(); }
};

// Reads a script file into lines: UTF-8 or UTF-16 when the file starts with
// their byte-order mark, text in the ANSI code page otherwise.
LoadedScript LoadScriptFile(const QString& path);

}  // namespace tly::reposetup
