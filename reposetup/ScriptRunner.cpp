/*
 * Runs the scripts of one database type over a connection and executor supplied by the caller. The
 * type selects both the script folder and the statement terminator. Run connects, then loads and
 * executes each requested script in turn, collecting one ScriptResult per script read. A failed
 * statement is recorded and the script goes on, while a failed connect or an unreadable file ends
 * the run. The atomic executing flag is the only stop signal, polled between lines and again just
 * before a statement is sent.
 */
#include "ScriptRunner.h"

#include "RepositoryScripts.h"
#include "ScriptSplitter.h"
#include "tlytools.h"

#include <utility>

namespace tly::reposetup {

int RunResult::StatementsRun() const {
    int count = 0;
    for (const ScriptResult& script : scripts) {
        count += script.statementsRun;
    }
    return count;
}

int RunResult::StatementsFailed() const {
    int count = 0;
    for (const ScriptResult& script : scripts) {
        count += static_cast<int>(script.failures.size());
    }
    return count;
}

bool RunResult::HasTextNotRun() const {
    for (const ScriptResult& script : scripts) {
        if (!script.textNotRun.isEmpty()) {
            return true;
        }
    }
    return false;
}

// A run that asked for neither drop nor create also succeeds once connected, since it has no
// scripts to count.
bool RunResult::Succeeded() const {
    return error.isEmpty() && !stopped && StatementsFailed() == 0 && !HasTextNotRun();
}

ScriptRunner::ScriptRunner(QString databaseType, RunObserver observer)
    : databaseType_(std::move(databaseType)), observer_(std::move(observer)) {}

QString ScriptRunner::Terminator() const {
    return StatementTerminator(databaseType_);
}

void ScriptRunner::Log(const QString& line) const {
    if (observer_.log) {
        observer_.log(line);
    }
}

void ScriptRunner::Caption(const QString& text) const {
    if (observer_.caption) {
        observer_.caption(text);
    }
}

ScriptResult ScriptRunner::ExecuteScript(const QStringList& lines,
                                         const StatementExecutor& execute) {
    ScriptResult result;
    // Clears what the previous script left on display, as one runner executes several scripts in a
    // row.
    if (observer_.checkLogForErrors) {
        observer_.checkLogForErrors(false);
    }
    if (observer_.buffer) {
        observer_.buffer(QString());
    }
    const SplitScript split = SplitScriptLines(lines, Terminator());
    qsizetype next = 0;  // the next statement, in the order of its terminator
    for (int i = 0; i < lines.size(); ++i) {
        if (!Executing()) {
            result.stopped = true;
            break;
        }
        Log(TrimControl(lines.at(i)));
        // The size test must come first: after the last statement, next is past the end of the
        // list and at() may not be called.
        if (next >= split.statements.size() || split.statements.at(next).terminatorLine != i) {
            continue;
        }
        const ScriptStatement& statement = split.statements.at(next++);
        if (observer_.buffer) {
            observer_.buffer(statement.text);
        }
        if (observer_.processMessages) {
            observer_.processMessages();
        }
        if (!Executing()) {
            // Stopped while the user interface handled its events: this
            // statement is not sent either.
            result.stopped = true;
            break;
        }
        // Recorded before the call, so a failing statement counts as run too: three sent with one
        // failing give StatementsRun 3 and StatementsFailed 1.
        result.lastStatement = statement.text;
        ++result.statementsRun;
        const ExecOutcome outcome = execute(statement.text);
        if (!outcome.ok) {
            Log(QLatin1String(kErrorHeader));
            Log(outcome.error);
            Log(QString());
            if (observer_.checkLogForErrors) {
                observer_.checkLogForErrors(true);
            }
            result.failures.append({i, statement.text, outcome.error});
        }
    }
    // After a stop the end of the script was not reached, so its trailing text is not reported as
    // left over.
    if (!result.stopped) {
        result.textNotRun = split.HasTextNotRun() ? split.TextNotRun() : QString();
    }
    // A stop in processMessages leaves the unsent statement in the buffer; this puts back the last
    // one really sent.
    if (observer_.buffer) {
        observer_.buffer(result.lastStatement);
    }
    return result;
}

bool ScriptRunner::RunScriptFile(const QString& path, RunResult& result,
                                 const StatementExecutor& execute) {
    const LoadedScript script = LoadScriptFile(path);
    if (!script.ok()) {
        result.error = script.error;
        return false;
    }
    ScriptResult scriptResult = ExecuteScript(script.lines, execute);
    scriptResult.path = path;
    result.scripts.append(scriptResult);
    return true;
}

RunResult ScriptRunner::Run(const RunRequest& request, const std::function<ExecOutcome()>& connect,
                            const StatementExecutor& execute) {
    RunResult result;
    // Must precede connect, so that a Stop() during connecting is kept and ends the first script
    // at its first line.
    SetExecuting(true);
    Caption(QLatin1String(kCaptionConnecting));
    const ExecOutcome connected = connect();
    if (!connected.ok) {
        result.error = connected.error;
        return result;
    }
    Caption(QLatin1String(kCaptionConnected));
    const auto path = [&](const char* fileName) {
        return ScriptPath(request.scriptFolder, databaseType_, QLatin1String(fileName));
    };
    if (request.dropObjects) {
        Caption(QLatin1String(kCaptionDropping));
        if (!RunScriptFile(path(kDropObjectsFile), result, execute)) {
            return result;
        }
    }
    // After a stop in the drop script these files are still loaded, but ExecuteScript breaks off
    // before logging or sending a line.
    if (request.createObjects) {
        Caption(QLatin1String(kCaptionCreating));
        if (!RunScriptFile(path(kCreateObjectsFile), result, execute)) {
            return result;
        }
        Caption(QLatin1String(kCaptionPopulating));
        if (!RunScriptFile(path(kPopulateObjectsFile), result, execute)) {
            return result;
        }
        Caption(QLatin1String(kCaptionCompleted));
    }
    // Read before the flag is cleared, or every finished run would count as stopped.
    result.stopped = !Executing();
    SetExecuting(false);
    return result;
}

}  // namespace tly::reposetup
