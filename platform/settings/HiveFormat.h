// The text form of the settings hive, used by the hive file and by export
// and import:
//
//   TESSALY-REGISTRY 1
//   [SOFTWARE\Norvale Systems\Tessaly Pro\TAppPropDlgFrm]
//   "cbRepList_Text"="Main"
//   "rgOracle_ItemIndex"=dword:00000000
//   "SMTPPort_Value"=hex:00,00,00,00,00,00,00,c8,03,40
//
// One "[path]" line per key (full path from the hive root, parents before
// children), then that key's values. Values before the first key line belong
// to the hive root. Quoted texts escape \\, \", \n, \r, \t and other control
// characters as \uXXXX; the file is UTF-8. Lines starting with ";" are
// comments.
#pragma once

#include "HiveKey.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tly {

inline constexpr char kHiveHeader[] = "TESSALY-REGISTRY 1";

// Writes `key` and everything below it; `keyPath` is the key's path from the
// hive root (empty for the root itself).
QByteArray SerializeHive(const HiveKey& key, const QStringList& keyPath = {});

// Reads the text form into `root` (normally empty: a value already there
// counts as written twice). Throws
// TlyError naming `source` and the line for anything malformed.
void ParseHive(const QByteArray& text, HiveKey& root, const QString& source);

// The quoted form of a text and back (also used by the command line tool).
QString QuoteHiveText(const QString& text);

}  // namespace tly
