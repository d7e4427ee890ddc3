// Connecting a connection handle from an ODBC connection string in the form
// its driver needs.
#pragma once

#include "ODBCHUn.h"

#include <QString>

namespace tly {

// SQLDriverConnect without prompting. The wide call, except for a driver
// without wide-character entry points (DriverTraits): the driver manager
// would hand it one byte per UTF-16 unit of a wide text, mangling every
// character beyond ASCII, so it gets the narrow call with the text in UTF-8.
// `completed`, when given, receives the driver's completed connection
// string (which holds the password) after a successful connection.
SQLRETURN DriverConnectText(const TOdbcApi& api, SQLHDBC connection, const QString& text,
                            QString* completed = nullptr);

}  // namespace tly
