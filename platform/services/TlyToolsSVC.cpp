/*
 * Turns service requests into calls on a ServiceManager and reduces its answers to a bool, a start
 * type or an account name. Manager() is the gate: it gives null for another computer, and the
 * routine that called it turns null into its failure result. Start and stop pass their manager on
 * to WaitForServiceState, which polls Status until the target is reached or progress stalls. The
 * only shared state is the replaceable factory, read and written under its mutex.
 */
#include "TlyToolsSVC.h"

#include "tlytools.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace tly {
namespace {

using Clock = std::chrono::steady_clock;
// Longest sleep between two status queries, in milliseconds.
constexpr int kPollMs = 20;

QMutex factoryLock;  // guards factory
std::function<std::unique_ptr<ServiceManager>()> factory;

std::unique_ptr<ServiceManager> Manager(const QString& computerName) {
    if (!IsLocalComputer(computerName)) {
        return nullptr;
    }
    // The lock is held while the factory runs, so a factory must not call
    // SetServiceManagerFactoryForTests: QMutex is not recursive by default and the call would
    // deadlock.
    QMutexLocker guard(&factoryLock);
    return factory ? factory() : ServiceManager::Create();
}

}  // namespace

void SetServiceManagerFactoryForTests(std::function<std::unique_ptr<ServiceManager>()> f) {
    QMutexLocker guard(&factoryLock);
    factory = std::move(f);
}

bool IsLocalComputer(const QString& computerName) {
    QString name = computerName;
    if (name.startsWith(QLatin1String("\\\\"))) {
        // Only one leading pair goes; a name of just two backslashes becomes empty and counts as
        // local.
        name.remove(0, 2);
    }
    return name.isEmpty() || name.compare(ComputerName(), Qt::CaseInsensitive) == 0;
}

// Each outer pass notes the check point and sets a deadline one wait hint ahead; progress starts a
// new pass with a fresh deadline. A service that keeps advancing can thus take longer than a
// single hint. With a hint of 50 ms the sleeps are about 20, 20 and 10 ms.
bool WaitForServiceState(ServiceManager& manager, const QString& serviceName, ServiceState target) {
    std::optional<ServiceStatus> status = manager.Status(serviceName);
    while (status && status->state != target) {
        const std::uint32_t noted = status->checkPoint;
        const auto deadline = Clock::now() + std::chrono::milliseconds(status->waitHintMs);
        bool progress = false;
        // Poll within the wait hint instead of sleeping all of it, so that the
        // wait ends as soon as the state is reached.
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The lower bound of 0 matters: a deadline just passed gives a negative remainder,
            // which would become a huge unsigned sleep.
            QThread::msleep(
                static_cast<unsigned long>(std::clamp<long long>(left.count(), 0, kPollMs)));
            const ServiceState before = status->state;
            status = manager.Status(serviceName);
            if (!status || status->state == target) {
                break;
            }
            // A target of Stopped has already left the loop above, so here the service ended while
            // another state was awaited.
            if (status->state == ServiceState::Stopped) {
                return false;  // ended on the way to another state
            }
            // The check point is compared with the one noted at the start of the pass, the state
            // with the previous poll.
            progress = status->checkPoint > noted || status->state != before;
        } while (!progress && Clock::now() < deadline);
        if (!status || status->state == target) {
            break;
        }
        if (!progress) {
            return false;
        }
    }
    return status && status->state == target;
}

bool ServiceStartAndWait(const QString& computerName, const QString& serviceName) {
    const auto manager = Manager(computerName);
    if (!manager || manager->Start(serviceName) != ControlResult::Accepted) {
        return false;
    }
    return WaitForServiceState(*manager, serviceName, ServiceState::Running);
}

bool ServiceStopAndWait(const QString& computerName, const QString& serviceName) {
    const auto manager = Manager(computerName);
    if (!manager) {
        return false;
    }
    switch (manager->Stop(serviceName)) {
        // Already stopped is the result the caller wants, so there is nothing to wait for.
        case ControlResult::NotActive:
            return true;
        case ControlResult::Accepted:
        case ControlResult::CannotAccept:  // already stopping: wait for it
            return WaitForServiceState(*manager, serviceName, ServiceState::Stopped);
        default:
            return false;
    }
}

bool ServiceIsRunning(const QString& computerName, const QString& serviceName) {
    const auto manager = Manager(computerName);
    if (!manager) {
        return false;
    }
    const std::optional<ServiceStatus> status = manager->Status(serviceName);
    return status && status->state == ServiceState::Running;
}

bool ServiceExists(const QString& computerName, const QString& serviceName) {
    const auto manager = Manager(computerName);
    return manager && manager->Exists(serviceName);
}

TTlyServiceStartType GetServiceStartType(const QString& computerName, const QString& serviceName) {
    const auto manager = Manager(computerName);
    if (!manager) {
        return TTlyServiceStartType::sstUnknown;
    }
    const std::optional<ServiceDescriptor> config = manager->Config(serviceName);
    return config ? config->startType : TTlyServiceStartType::sstUnknown;
}

QString GetServiceAccount(const QString& computerName, const QString& serviceName) {
    const auto manager = Manager(computerName);
    if (!manager) {
        return {};
    }
    const std::optional<ServiceDescriptor> config = manager->Config(serviceName);
    return config ? config->account : QString();
}

bool SetServiceStartType(const QString& computerName, const QString& serviceName,
                         TTlyServiceStartType startType) {
    const auto manager = Manager(computerName);
    return manager && manager->SetStartType(serviceName, startType);
}

}  // namespace tly
