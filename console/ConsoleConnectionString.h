// The console's repository connection string and the repository type that
// the settings give, by the database type text compared exactly. The rule
// is the services' one, except that both SQL Server forms carry "Persist
// Security Info=False". Every value is quoted when it holds ";", braces, "="
// or outer blanks, so that no setting can add items to the string.
#pragma once

#include "SettingsReaders.h"

#include <QString>

namespace tly::console {

struct TConsoleConnection {
    QString connectionString;  // a secret: never log it
    // "MS SQL Server", "MS Access", "ORACLE", "MySql", "PostgreSql", or empty
    // when the probes must settle it.
    QString repositoryType;
};

TConsoleConnection BuildConsoleConnection(const RepositoryConnectionSettings& settings);

}  // namespace tly::console
