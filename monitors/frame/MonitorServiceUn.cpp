#include "MonitorServiceUn.h"

#include "MonitorTiming.h"
#include "TlyError.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <future>

namespace tly::monitors {

TServiceThread::TServiceThread(const TMonitorProgram& program, TDataModuleFactory createDataModule)
    : FProgram(program), FCreateDataModule(std::move(createDataModule)) {}

TServiceThread::~TServiceThread() {
    Terminate();
    WaitFor();
}

void TServiceThread::Start() {
    std::promise<std::int64_t> started;
    std::future<std::int64_t> id = started.get_future();
    FThread = std::thread([this, &started] {
        started.set_value(static_cast<std::int64_t>(::syscall(SYS_gettid)));
        Execute();
    });
    FThreadID = id.get();
}

void TServiceThread::Terminate() {
    FControl.Terminate();
}

void TServiceThread::WaitFor() {
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TServiceThread::Pause() {
    FControl.Pause();
}

void TServiceThread::Resume() {
    FControl.Resume();
}

void TServiceThread::LogMessage(const QString& Text, EventType type, std::uint32_t ID,
                                std::uint16_t Category) {
    if (!FEventLogger) {
        FEventLogger = std::make_unique<EventLog>(Name);
    }
    FEventLogger->Write(Text, type, ID, Category);
}

void TServiceThread::Report(const std::exception& error) {
    const auto* own = dynamic_cast<const TlyError*>(&error);
    const QString message = own ? own->message() : QString::fromLocal8Bit(error.what());
    LogMessage(DisplayName + QStringLiteral(" - ") + message);
}

void TServiceThread::Execute() {
    FEventLogger.reset();
    try {
        FDataModule = FCreateDataModule();
        FDataModule->SetWorkerControl(&FControl);
    } catch (const std::exception& error) {
        Report(error);
        return;
    }
    TDMParent& dm = *FDataModule;

    // Connect loop.
    while (FControl.WaitWhilePaused()) {
        try {
            dm.PrepareConnection();
            break;
        } catch (const std::exception& error) {
            Report(error);
        }
        FControl.Sleep(kConnectRetryMs);
    }

    // Pass loop: each pass in its own failure guard; a failure skips the
    // sleeps of its pass that had not happened yet.
    while (FControl.WaitWhilePaused()) {
        try {
            dm.ReplayHeldEvents();
            if (++FPassCounter >= kPassesPerRefresh) {
                FPassCounter = 0;
                if (dm.CheckConnection()) {
                    if (dm.StopBatches()) {
                        if (FProgram.OnStopFlag == TOnStopFlag::DestroyMonitors) {
                            dm.DestroyMonitors();
                        }
                    } else {
                        dm.UpdateMonitors();
                    }
                }
                FControl.Sleep(kRefreshPauseMs);
            }
            FControl.Sleep(kPassMs);
        } catch (const std::exception& error) {
            Report(error);
        }
    }

    // Every program frees its data module when the loop ends: the watchers
    // go, and the NODE_STATUS row shows the shutdown.
    try {
        dm.DataModuleDestroy();
    } catch (const std::exception& error) {
        Report(error);
    }
    FDataModule.reset();
}

}  // namespace tly::monitors
