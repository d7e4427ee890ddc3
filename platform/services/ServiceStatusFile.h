// The status file through which a service program under the local back end
// reports its state: written by the service host (path in the environment
// variable TESSALY_SERVICE_STATUS, set by the manager when it starts the
// program), read by the manager. Each write replaces the file whole.
#pragma once

#include "ServiceManager.h"

#include <QString>

#include <optional>

namespace tly {

inline constexpr char kServiceStatusVariable[] = "TESSALY_SERVICE_STATUS";

struct ReportedStatus {
    ServiceState state = ServiceState::Stopped;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHintMs = 0;
    qint64 pid = 0;
    quint64 sequence = 0;  // one more at every report of the process
};

bool WriteServiceStatusFile(const QString& path, const ReportedStatus& status);
std::optional<ReportedStatus> ReadServiceStatusFile(const QString& path);

}  // namespace tly
