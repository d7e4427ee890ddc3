// TServiceThread: the worker thread of a monitor program. It creates the
// program's data module, connects it to the repository (retrying every
// 800 ms), then loops every 500 ms; each pass queues the events held while
// the repository could not take them, and every tenth pass it checks the
// connection and, when that worked, reads the remote stop flag and either
// frees the watchers (or keeps them, by the program) or brings them in line
// with the repository, then waits a further 800 ms. Failures never end the
// loop: each is written to the event log as the display name, " - " and the
// message (event type error). When the loop ends the data module is freed,
// which stamps SHUT_DOWN in the program's NODE_STATUS row.
#pragma once

#include "DMParentUn.h"
#include "EventLog.h"
#include "MonitorProgram.h"
#include "WorkerControl.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <thread>

namespace tly::monitors {

class TServiceThread {
  public:
    TServiceThread(const TMonitorProgram& program, TDataModuleFactory createDataModule);
    // Asks the thread to terminate and waits for it.
    ~TServiceThread();
    TServiceThread(const TServiceThread&) = delete;
    TServiceThread& operator=(const TServiceThread&) = delete;

    // Set before Start.
    QString Name;  // the service name
    QString DisplayName;

    // Starts the thread; returns once its thread id is known.
    void Start();
    // The thread's id (the kernel's thread id, as the event log shows it).
    std::int64_t ThreadID() const { return FThreadID; }

    void Terminate();
    void WaitFor();
    // The thread ends the step it is in and then waits until it is resumed
    // or terminated.
    void Pause();
    void Resume();

    // One record of the worker (event type error, identifier 1, category 0).
    void LogMessage(const QString& Text, EventType type = EventType::Error, std::uint32_t ID = 1,
                    std::uint16_t Category = 0);

  private:
    void Execute();
    void Report(const std::exception& error);

    const TMonitorProgram& FProgram;
    const TDataModuleFactory FCreateDataModule;
    TWorkerControl FControl;
    std::unique_ptr<EventLog> FEventLogger;  // created at the first message
    std::unique_ptr<TDMParent> FDataModule;  // the worker thread's only
    int FPassCounter = 0;
    std::int64_t FThreadID = 0;
    std::thread FThread;
};

}  // namespace tly::monitors
