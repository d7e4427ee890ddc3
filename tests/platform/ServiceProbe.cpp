// A service program for the tests, built on the service host like the
// monitors: its hooks append their names to the file TESSALY_PROBE_LOG and
// write the monitors' event-log texts (and the start to the debug log); a
// worker thread runs while the
// service runs. TESSALY_PROBE_FAIL_START=1 makes the start fail.
#include "DebugLoggingUn.h"
#include "EventLog.h"
#include "ServiceHost.h"
#include "tlytools.h"

#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Opens the file in append mode for each line, so that lines from several runs of the program
// follow one another. If the file cannot be opened, the line is dropped and the hook carries on.
void Log(const QString& line) {
    QFile file(qEnvironmentVariable("TESSALY_PROBE_LOG"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write((line + QLatin1Char('\n')).toUtf8());
    }
}

// Owns one worker thread, which ServiceStart launches and which stop, shutdown or destruction ends
// through EndWorker. Pause and continue leave it running.
class TProbeSvc : public tly::ServiceObject {
  public:
    // A std::thread destroyed while still joinable terminates the process, so a worker that no
    // stop has ended is joined here.
    ~TProbeSvc() override { EndWorker(); }

    void ServiceBeforeInstall(tly::ServiceDescriptor& descriptor) override {
        Log(QStringLiteral("before-install"));
    }
    void ServiceAfterInstall() override {
        Log(QStringLiteral("after-install"));
        Event(tly::kEventInstalled);
    }
    bool ServiceStart() override {
        // Decided before the worker exists, so a failed start leaves no thread behind and writes
        // no started event.
        if (qEnvironmentVariable("TESSALY_PROBE_FAIL_START") == QLatin1String("1")) {
            Log(QStringLiteral("start-failed"));
            return false;
        }
        std::promise<long> tid;
        auto started = tid.get_future();
        // EndWorker leaves the flag set; without this reset, a worker started after a stop would
        // return at once.
        ending_ = false;
        worker_ = std::thread([this, &tid] {
            tid.set_value(::syscall(SYS_gettid));
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_; });
        });
        Log(QStringLiteral("start"));
        tly::WriteDebugLog(QStringLiteral("start"));
        // get() blocks until the worker has delivered its kernel thread id, which also keeps the
        // promise it refers to in scope until then.
        Event(tly::kEventStarted + QString::number(started.get()));
        return true;
    }
    bool ServiceStop() override {
        // The worker is joined first, so a "stop" line in the log means that the thread has ended.
        EndWorker();
        Log(QStringLiteral("stop"));
        Event(tly::kEventStopped);
        return true;
    }
    bool ServicePause() override {
        Log(QStringLiteral("pause"));
        Event(tly::kEventSuspended);
        return true;
    }
    bool ServiceContinue() override {
        Log(QStringLiteral("continue"));
        Event(tly::kEventResumed);
        return true;
    }
    void ServiceShutdown() override {
        EndWorker();
        Log(QStringLiteral("shutdown"));
    }

  private:
    void Event(const QString& text) { tly::EventLog(Name()).Write(DisplayName() + text); }
    void EndWorker() {
        {
            // Setting the flag under the lock keeps the worker from missing the wake-up between
            // its check and its sleep. The lock ends before the join, because the worker needs the
            // mutex to leave its wait.
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        // Not joinable if the start failed or an earlier call has already joined it, as when the
        // destructor follows a stop.
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    std::thread worker_;
    std::mutex mutex_;  // guards ending_
    std::condition_variable wake_;
    bool ending_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    tly::StartupTlyTools();
    tly::ServiceProgram program;
    program.displayName = QStringLiteral("Tessaly ETL Enterprise    - Probe Monitor (32bit)");
    program.description = QStringLiteral("Service host test program");
    program.create = [] { return std::make_unique<TProbeSvc>(); };
    return tly::RunServiceProgram(argc, argv, program);
}
