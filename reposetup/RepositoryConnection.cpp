/*
 * Wraps the data-access connection so that a TlyError thrown while opening or executing comes back
 * as a failed ExecOutcome with its message. Opening and executing go through the same wrapper.
 */
#include "RepositoryConnection.h"

#include "DbError.h"

namespace tly::reposetup {

namespace {

template <typename Action>
ExecOutcome Outcome(Action&& action) {
    try {
        action();
        return {};
    } catch (const TlyError& error) {
        // An exception of another type is not caught and reaches the caller.
        return ExecOutcome::Failed(error.message());
    }
}

}  // namespace

ExecOutcome RepositoryConnection::OpenOdbc(const QString& odbcConnectionString) {
    return Outcome([&] { connection_.OpenOdbc(odbcConnectionString); });
}

ExecOutcome RepositoryConnection::Open(const QString& connectionString) {
    return Outcome([&] { connection_.Open(connectionString); });
}

ExecOutcome RepositoryConnection::Execute(const QString& statement) {
    return Outcome([&] { connection_.ExecuteDirect(statement); });
}

}  // namespace tly::reposetup
