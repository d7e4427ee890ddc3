// The repository script runner: runs the drop, create and populate scripts of
// a database type statement by statement, logging every script line and the
// error of every failed statement, going on after a failure, and stoppable
// between statements. The wizard and the headless tslyreposetup share it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace tly::reposetup {

// Outcome of one statement (or of connecting): ok, or the error's message.
struct ExecOutcome {
    bool ok = true;
    QString error;
    static ExecOutcome Failed(const QString& message) { return {false, message}; }
};

// Executes one statement on the repository connection.
using StatementExecutor = std::function<ExecOutcome(const QString& statement)>;

// What a user interface shows while a run goes on. Every member is optional.
struct RunObserver {
    std::function<void(const QString& line)> log;      // one more line of the log
    std::function<void(const QString& text)> caption;  // the run state
    // The statement in progress, or, after a script, the last one sent.
    std::function<void(const QString& text)> buffer;
    std::function<void(bool visible)> checkLogForErrors;
    // Called at every terminator line before its statement runs: the place
    // where a user interface handles its pending events (and may Stop()).
    std::function<void()> processMessages;
};

inline constexpr const char* kErrorHeader = "Following Error happened:";

// Run-state captions.
inline constexpr const char* kCaptionConnecting = "Connecting";
inline constexpr const char* kCaptionConnected = "Connected";
inline constexpr const char* kCaptionDropping = "Dropping Objects";
inline constexpr const char* kCaptionCreating = "Creating Objects";
inline constexpr const char* kCaptionPopulating = "Populating Objects";
inline constexpr const char* kCaptionCompleted = "Execution completed";

struct FailedStatement {
    int terminatorLine = 0;  // 0-based line of the terminator that ran it
    QString statement;
    QString error;
};

struct ScriptResult {
    QString path;  // the script file (empty for lines given directly)
    int statementsRun = 0;
    QList<FailedStatement> failures;
    bool stopped = false;   // the run was stopped before the end of this script
    QString textNotRun;     // non-blank text after the last terminator line
    QString lastStatement;  // the last statement sent, empty when none was
};

struct RunRequest {
    QString scriptFolder;  // the "Repository" folder; one subfolder per type
    bool dropObjects = false;
    bool createObjects = false;
};

struct RunResult {
    QList<ScriptResult> scripts;
    // Set when the run ended early because connecting failed or a script
    // file could not be read; the scripts after it were not run.
    QString error;
    bool stopped = false;

    int StatementsRun() const;
    int StatementsFailed() const;
    bool HasTextNotRun() const;
    // Every statement ran and succeeded, no text was left unrun, no stop.
    bool Succeeded() const;
};

class ScriptRunner {
  public:
    explicit ScriptRunner(QString databaseType, RunObserver observer = {});

    const QString& DatabaseType() const { return databaseType_; }
    QString Terminator() const;

    // Runs script lines statement by statement while the runner is executing
    // (see SetExecuting and Stop).
    ScriptResult ExecuteScript(const QStringList& lines, const StatementExecutor& execute);

    // The whole run: connect, then the drop script when asked, then the create
    // and populate scripts when asked. Sets executing at its start and clears
    // it at its normal end; a connect failure or an unreadable script ends the
    // run there and leaves it set, as a run that was not finished.
    RunResult Run(const RunRequest& request, const std::function<ExecOutcome()>& connect,
                  const StatementExecutor& execute);

    // A run is in progress. Stop() clears it from any thread (or a signal
    // handler): the script in progress ends before its next statement and the
    // remaining scripts execute nothing.
    bool Executing() const { return executing_.load(); }
    void SetExecuting(bool executing) { executing_.store(executing); }
    void Stop() { executing_.store(false); }

  private:
    void Log(const QString& line) const;
    void Caption(const QString& text) const;
    bool RunScriptFile(const QString& path, RunResult& result, const StatementExecutor& execute);

    QString databaseType_;
    RunObserver observer_;
    std::atomic<bool> executing_{false};
};

}  // namespace tly::reposetup
