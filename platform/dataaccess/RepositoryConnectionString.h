// The connection string of the repository that the settings name, built by
// one rule per database type, as the monitor services connect to it.
#pragma once

#include "SettingsReaders.h"

#include <QString>

namespace tly {

// By the database type, compared exactly (same letter case):
//   "MS Sql Server"  SQLOLEDB.1 with the login, or integrated security when
//                    user and password are both blank (blanks and control
//                    characters trimmed for that test only);
//   "MS Access"      Microsoft.Jet.OLEDB.4.0 on the database file;
//   "Oracle"         OraOLEDB.Oracle.1, or MSDAORA.1 when the settings chose
//                    Microsoft's provider;
//   "OLEDB"          the stored text (the whole connection string) unchanged;
//   any other type   MSDASQL.1 on the ODBC data source named by Server.
// Each value read from the settings is quoted when it holds ";", braces, "="
// or outer blanks, so that no value can add or change an item of the string.
QString BuildRepositoryConnectionString(const RepositoryConnectionSettings& settings);

}  // namespace tly
