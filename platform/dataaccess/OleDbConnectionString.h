// Translation of the suite's OLE DB connection strings into ODBC connection
// strings:
//   MSDASQL        -> the extended properties (an ODBC string) as they are, or
//                     DSN=<Data Source>;UID=<User ID>;PWD=<Password>, with
//                     the catalogue as DATABASE and the items that are no
//                     OLE DB properties handed on
//   SQLOLEDB       -> the SQL Server stand-in driver (server, catalogue, login
//                     or trusted connection)
//   Microsoft.Jet.OLEDB.4.0 -> the file repository: an SQLite database file
//                     through the SQLite ODBC driver
//   OraOLEDB.Oracle, MSDAORA -> the Oracle driver named in the options, else
//                     refused as not available on this platform
//   no provider    -> the text is an ODBC connection string already
// Other providers are refused. Values are written in the syntax of the driver
// (QuoteConnectionValue); a value that the driver cannot take is refused.
#pragma once

#include "DataAccessOptions.h"

#include <QString>

namespace tly {

// Throws DbError when the provider is not available on this platform, or
// naming the setting when a value cannot be given to the driver.
QString TranslateConnectionString(const QString& connectionString,
                                  const DataAccessOptions& options = {});

}  // namespace tly
