// Paths of the settings tree: key names separated by "\", the last part
// naming the value. A leading "\" starts at the storage root (the only place
// a path can start), repeated "\" count as one, "." is skipped and ".." goes
// one key up. A path never leads out of the storage root, save into the
// expression editor's key beside it ("..\ee").
#pragma once

#include <QString>
#include <QStringList>

namespace tly {

// The key names of the storage root followed by those of `path`, with "."
// and ".." applied. The result is a path from the hive root; its last part
// names the value (or the key of a list). Throws TlyError when the path
// leads above the storage root (other than into "..\ee") or above the hive
// root.
QStringList ResolveSettingsPath(const QStringList& rootParts, const QString& path);

// Splits a backslash path into its non-empty parts (no "." or ".." rule).
QStringList SplitKeyPath(const QString& path);

}  // namespace tly
