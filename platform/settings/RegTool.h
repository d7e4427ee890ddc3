// The tslyreg command: reads, writes, lists, exports and imports the
// settings hive. Paths are full paths from the hive root, with the path
// rules of the settings tree, e.g.
//   tslyreg get 'SOFTWARE\Norvale Systems\Tessaly Pro\TAppPropDlgFrm\LogDir_Text'
#pragma once

#include <QStringList>
#include <QTextStream>

namespace tly {

// Runs one command (arguments without the program name). Returns the exit
// code: 0 done, 1 failed (message on `err`), 2 wrong usage.
int RunRegTool(const QStringList& args, QTextStream& out, QTextStream& err);

}  // namespace tly
