// Firebird (the "Interbase" repository type) through its isql program, on a
// database file opened by the embedded Firebird engine. Debian has no
// Firebird ODBC driver, so the scripts are run against the real engine this
// way: each statement is one isql run, committed when isql ends.
#pragma once

#include "RepositorySession.h"

#include <QTemporaryDir>

namespace tly::reposetup::test {

class FirebirdIsqlSession : public RepositorySession {
  public:
    static bool Available();
    // Creates an empty UTF8 database file in a temporary folder; check
    // ok() and error() afterwards.
    FirebirdIsqlSession();
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    QString DatabaseType() const override { return QStringLiteral("Interbase"); }
    ExecOutcome Execute(const QString& sql, const QVariantMap& params = {}) override;
    QList<QStringList> Select(const QString& sql, QString* error = nullptr,
                              const QVariantMap& params = {}) override;

    // Parameters written as literals, since isql binds none.
    static QString WithLiterals(const QString& sql, const QVariantMap& params);

  private:
    ExecOutcome RunIsql(const QString& input, QString* output);

    QTemporaryDir dir_;
    QString database_;
    QString error_;
};

}  // namespace tly::reposetup::test
