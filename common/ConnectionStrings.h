// Connection strings through which a TReaderConnection is opened with ODBC
// or with the data-access layer's OLE DB form, and the Oracle client's alias
// list. Every value put into a string is quoted when it holds ";", braces,
// "=" or outer blanks (QuoteConnectionValue).
#pragma once

#include "TlyTypes.h"

#include <QString>

namespace tly {

// ODBC connection text for dsAccess, dsDbf and dsSqlServer; empty for every
// other kind.
QString BuildODBCConnectionString(const TReaderConnection& connection);

// OLE DB connection string of a connection.
QString BuildADOConnectionString(const TReaderConnection& connection);

// The aliases of a tnsnames.ora text, each followed by "=": blanks, TABs and
// line breaks removed, "#" comments removed up to the end of their line, and
// every parenthesised group removed.
QString ParseTnsNames(const QString& text);

// The alias text of the tnsnames.ora file under an Oracle home (the first of
// network/admin, net8/admin, net80/admin and net81/admin that holds one);
// empty when the home is empty or holds none. Throws TlyError when the file
// found cannot be read.
QString GetTnsNamesAliasesOfHome(const QString& oracleHome);

}  // namespace tly
