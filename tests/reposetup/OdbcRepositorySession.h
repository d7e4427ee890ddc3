// A repository reached through the data-access layer, for the checks.
#pragma once

#include "DbConnection.h"
#include "RepositorySession.h"

namespace tly::reposetup::test {

// The declared member order puts the connection last, so it is destroyed first. The type name is
// only reported back through DatabaseType; it does not influence how the connection is opened.
class OdbcRepositorySession : public RepositorySession {
  public:
    OdbcRepositorySession(QString databaseType, const QString& odbcConnectionString);

    QString DatabaseType() const override { return databaseType_; }
    ExecOutcome Execute(const QString& sql, const QVariantMap& params = {}) override;
    QList<QStringList> Select(const QString& sql, QString* error = nullptr,
                              const QVariantMap& params = {}) override;

    // The session keeps ownership: the reference is valid only as long as the session lives.
    DbConnection& Connection() { return connection_; }

  private:
    QString databaseType_;
    DbConnection connection_;
};

}  // namespace tly::reposetup::test
