// The runner's connection to the repository: a data-access connection whose
// failures come back as outcomes, so that a failed statement is logged and
// the run goes on.
#pragma once

#include "DbConnection.h"
#include "ScriptRunner.h"

namespace tly::reposetup {

class RepositoryConnection {
  public:
    // Opens from an ODBC connection string as it stands.
    ExecOutcome OpenOdbc(const QString& odbcConnectionString);
    // Opens from one of the suite's connection strings (the wizard's).
    ExecOutcome Open(const QString& connectionString);

    // Runs one script statement as it stands (no parameters) in autocommit
    // mode, results discarded.
    ExecOutcome Execute(const QString& statement);
    StatementExecutor Executor() {
        return [this](const QString& statement) { return Execute(statement); };
    }

    DbConnection& Connection() { return connection_; }

  private:
    DbConnection connection_;
};

}  // namespace tly::reposetup
