// Starts a configured command: a program and its arguments, split at blanks
// (double quotes group words; nothing else is interpreted) and started
// directly, never through a shell.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tly::desktop {

// Where the settings name the command of the ODBC manager button (a text
// under the suite's settings root; the program and its arguments). The
// button is hidden when none is set.
inline const QString kOdbcManagerCommandPath = QStringLiteral("\\Desktop\\OdbcManagerCommand");

// The program and its arguments of a command text; empty for a blank text.
QStringList SplitCommand(const QString& command);

// Starts the command detached. Returns the error text when it cannot start.
std::optional<QString> StartCommand(const QStringList& arguments);

}  // namespace tly::desktop
