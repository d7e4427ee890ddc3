// A connection to a created repository as the checks of the schema use it:
// statements with named parameters, and queries whose values come back as
// text. One implementation speaks ODBC through the data-access layer, one
// drives Firebird's isql.
#pragma once

#include "ScriptRunner.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tly::reposetup::test {

class RepositorySession {
  public:
    virtual ~RepositorySession() = default;
    virtual QString DatabaseType() const = 0;
    // Runs one statement (autocommit). Parameters are written :NAME.
    virtual ExecOutcome Execute(const QString& sql, const QVariantMap& params = {}) = 0;
    // Runs a query; each row's values as text (null as a null QString).
    // Sets error (and returns no row) when the query fails.
    virtual QList<QStringList> Select(const QString& sql, QString* error = nullptr,
                                      const QVariantMap& params = {}) = 0;
    // The executor that the script runner uses on this connection.
    StatementExecutor Executor() {
        return [this](const QString& sql) { return Execute(sql); };
    }
};

}  // namespace tly::reposetup::test
