// The service manager that stands in for the service control manager: a
// `local` back end (a state folder with one descriptor per service; start
// spawns the program detached, stop sends SIGTERM, pause and continue send
// SIGUSR1 and SIGUSR2) and a `systemd` back end (unit files, control through
// systemctl). Service names are compared ignoring letter case.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tly {

// Start types; the ordinals are the Windows start-type codes. sstUnknown is
// what a query of a missing service gives.
enum class TTlyServiceStartType : int {
    sstBoot = 0,
    sstSystem = 1,
    sstAuto = 2,
    sstDemand = 3,
    sstDisabled = 4,
    sstUnknown = -1,
};

// Service states with the Windows values.
enum class ServiceState : int {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

QString ServiceStateName(ServiceState state);
std::optional<ServiceState> ServiceStateFromName(const QString& name);

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    std::uint32_t checkPoint = 0;  // advances while a pending operation makes progress
    std::uint32_t waitHintMs = 0;  // how long the next step may take
    qint64 pid = 0;
};

struct ServiceDescriptor {
    QString name;
    QString displayName;
    QString description;
    QString programPath;
    QStringList arguments;
    TTlyServiceStartType startType = TTlyServiceStartType::sstDemand;
    QString account;  // the user the service runs as
    // True for programs built on the service host, which report their state;
    // false for other programs, which count as running while they live.
    bool reportsStatus = true;
};

// What a control request came to.
enum class ControlResult {
    Accepted,
    NotFound,        // no such service
    NotActive,       // the service is not running
    AlreadyRunning,  // a start of a service that runs
    Disabled,        // a start of a disabled service
    CannotAccept,    // the state does not accept the control now
    Failed,          // the request could not be carried out
};

class ServiceManager {
  public:
    virtual ~ServiceManager() = default;

    // TESSALY_SERVICE_MANAGER ("local" or "systemd") when set; otherwise
    // systemd when it runs (/run/systemd/system exists), else local.
    static std::unique_ptr<ServiceManager> Create();

    // Letters, digits, "_", "-" and "." only, at most 256 characters.
    static bool IsValidServiceName(const QString& name);

    virtual QString BackendName() const = 0;

    virtual bool Exists(const QString& name) = 0;
    virtual std::optional<ServiceDescriptor> Config(const QString& name) = 0;
    // False with `error` set when the service exists or cannot be written.
    virtual bool Install(const ServiceDescriptor& descriptor, QString& error) = 0;
    // Removes the registration; a running copy goes on running.
    virtual bool Uninstall(const QString& name, QString& error) = 0;
    // Accepts auto, demand and disabled; keeps everything else unchanged.
    virtual bool SetStartType(const QString& name, TTlyServiceStartType type) = 0;

    // Nothing when the service does not exist or cannot be queried.
    virtual std::optional<ServiceStatus> Status(const QString& name) = 0;
    virtual ControlResult Start(const QString& name) = 0;
    virtual ControlResult Stop(const QString& name) = 0;
    virtual ControlResult Pause(const QString& name) = 0;
    virtual ControlResult Continue(const QString& name) = 0;
};

// Windows' texts for the two install errors.
inline const QString kServiceExistsText = QStringLiteral("The specified service already exists.");
inline const QString kServiceMissingText =
    QStringLiteral("The specified service does not exist as an installed service.");

}  // namespace tly
