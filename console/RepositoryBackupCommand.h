// The command that backs up, restores or clears the current repository of
// the settings, connected by the console's rule:
//
//   tslyrepobackup backup FILE | restore FILE | clear
//
// Status texts go to `out` one a line; on a terminal a progress line is
// redrawn in place. Errors go to `err`.
#pragma once

#include <QStringList>
#include <QTextStream>

namespace tly::console {

// Returns the exit code: 0 done, 1 failed, 2 wrong usage.
int RunRepositoryBackupCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                               bool progressLine);

}  // namespace tly::console
