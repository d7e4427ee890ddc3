// The Oracle client as the settings hive (the machine's registry tree)
// records it, and the ODBC driver that stands in for the Oracle OLE DB
// providers.
#pragma once

#include "DataAccessOptions.h"
#include "SettingsHive.h"
#include "SettingsStore.h"

#include <QString>
#include <QStringList>

namespace tly {

// The Oracle client's home folder: "ORACLE_HOME" of the key
// "Software\ORACLE\HOME<n>" that "Software\ORACLE\ALL_HOMES\LAST_HOME" names,
// else of "Software\ORACLE\KEY_OraDb10g_home1", else (when that key is
// missing) of "Software\ORACLE\KEY_OraDb11g_home1". Empty when none of them
// holds the value, and when the hive is missing or cannot be used.
QString FindOracleHome(const HiveKey& machineRoot);
QString FindOracleHome(const SettingsHive& hive = SettingsHive());

// The alias text of the client's tnsnames.ora ("ALIAS1=ALIAS2=..."), empty
// without a client. Throws TlyError when the file found cannot be read.
QString GetTnsNamesAliases(const SettingsHive& hive = SettingsHive());

// The TNS aliases of an alias text: every piece before an "=", in order.
QStringList TnsAliases(const QString& aliasText);

// Where the settings name the ODBC driver for Oracle repositories (a text
// under the settings root); absent or empty: Oracle is not available.
inline const QString kOracleOdbcDriverPath = QStringLiteral("\\DataAccess\\OracleOdbcDriver");

// Where the settings hold the statement time-out in seconds (a DWORD under
// the settings root; 0: no limit); absent or negative: the default.
inline const QString kQueryTimeoutPath = QStringLiteral("\\DataAccess\\QueryTimeout");

// The data-access options with the Oracle driver and the statement time-out
// read from the settings.
DataAccessOptions ReadDataAccessOptions(const SettingsReader& settings);

}  // namespace tly
