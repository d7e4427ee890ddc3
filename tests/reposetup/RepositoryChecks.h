// Checks of a freshly created and populated repository, run on every database
// type that can be run here: the first rows, the identifier generator, the
// rows that the monitors and the console write, and the statements that the
// suite runs against the repository, written as the suite writes them.
#pragma once

#include "RepositorySession.h"

namespace tly::reposetup::test {

// The first rows of the populate script are there.
void CheckFirstRows(RepositorySession& session);

// Identifiers of types 2 (QUEUE) and 10 (SQL_EXECUTION_HISTORY) are drawn
// distinct and in order by the one-update rule of the data modules.
void CheckIdentifierDrawing(RepositorySession& session);

// The QUEUE row of a queued execution, with every column that the monitors
// write, and the rows and statements around it: node registration, heartbeat,
// stop flag, monitor list, execution count, object look-up, the console's run
// list, steps, schedules, counts, and the partial emptying of a repository.
void CheckSuiteStatements(RepositorySession& session);

// All of the above, in order.
void CheckCreatedRepository(RepositorySession& session);

}  // namespace tly::reposetup::test
