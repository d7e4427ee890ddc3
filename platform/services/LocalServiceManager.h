// The local back end of the service manager. Its state folder
// (TESSALY_SERVICES, default /var/lib/tessaly/services) holds, per service
// (file names in lower case):
//   <name>.service  the descriptor (JSON);
//   <name>.pid      process id and start time of the running copy;
//   <name>.status   the state that the program reports (ServiceStatusFile.h);
//   <name>.out      the program's standard output and error;
//   <name>.lock     serialises control requests.
// Start spawns the program detached (own session, signals reset, working
// folder "/") as the user who asks; the descriptor's account is recorded,
// not applied. Stop sends SIGTERM, pause SIGUSR1, continue SIGUSR2; each
// waits until the program has taken the request up (its next report), as a
// service control request does.
#pragma once

#include "ServiceManager.h"

namespace tly {

class LocalServiceManager : public ServiceManager {
  public:
    static QString DefaultFolder();
    explicit LocalServiceManager(QString folder = DefaultFolder());

    const QString& Folder() const { return folder_; }
    QString FilePath(const QString& name, const char* suffix) const;

    QString BackendName() const override { return QStringLiteral("local"); }
    bool Exists(const QString& name) override;
    std::optional<ServiceDescriptor> Config(const QString& name) override;
    bool Install(const ServiceDescriptor& descriptor, QString& error) override;
    bool Uninstall(const QString& name, QString& error) override;
    bool SetStartType(const QString& name, TTlyServiceStartType type) override;
    std::optional<ServiceStatus> Status(const QString& name) override;
    ControlResult Start(const QString& name) override;
    ControlResult Stop(const QString& name) override;
    ControlResult Pause(const QString& name) override;
    ControlResult Continue(const QString& name) override;

    // How long a spawned program may take to make its first report.
    static constexpr std::uint32_t kSpawnWaitHintMs = 30000;
    // How long a control request waits for the program to take it up.
    static constexpr int kControlAckMs = 30000;

  private:
    class Lock;
    struct Running {
        qint64 pid = 0;
        qint64 startTime = 0;
    };
    std::optional<Running> RunningCopy(const QString& name) const;
    std::optional<ServiceStatus> StatusLocked(const QString& name,
                                              const ServiceDescriptor& descriptor);
    bool WriteDescriptor(const ServiceDescriptor& descriptor, QString& error);
    ControlResult Signal(const QString& name, int signal, ServiceState required);

    QString folder_;
};

}  // namespace tly
