// The systemd back end of the service manager: one unit file per service in
// the unit folder (TESSALY_SYSTEMD_UNIT_DIR, default
// /usr/local/lib/systemd/system, where "systemctl mask" can still put its
// link in /etc), and every control request through systemctl
// (TESSALY_SYSTEMCTL, default "systemctl"), run with an argument list.
// Start types: auto = enabled, demand = not enabled, disabled = masked.
// Unit names are the service names in lower case with ".service".
#pragma once

#include "ServiceManager.h"

#include <QMap>

namespace tly {

class SystemdServiceManager : public ServiceManager {
  public:
    static QString DefaultUnitFolder();
    static QString DefaultSystemctl();
    explicit SystemdServiceManager(QString unitFolder = DefaultUnitFolder(),
                                   QString systemctl = DefaultSystemctl());

    static QString UnitName(const QString& name) {
        return name.toLower() + QStringLiteral(".service");
    }
    QString UnitPath(const QString& name) const;
    // The unit file written for a service.
    static QByteArray UnitFileText(const ServiceDescriptor& descriptor);

    QString BackendName() const override { return QStringLiteral("systemd"); }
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

  private:
    struct Result {
        int exitCode = -1;
        QString out;
    };
    Result Systemctl(const QStringList& args) const;
    std::optional<QMap<QString, QString>> Show(const QString& name,
                                               const QStringList& properties) const;

    QString unitFolder_;
    QString systemctl_;
};

}  // namespace tly
