// TMSMQMonitorDM: the message-queue program's data module (monitor type 375). Each idle
// watcher is polled at every tenth refresh, with a pause after each
// scheduled poll; an event queues "<Monitor ID>=" and the monitor's id.
#pragma once

#include "MonitorDMUn.h"

namespace tly::monitors {

inline constexpr TMonitorDMTraits kMSMQMonitorTraits{375, 0, 1, true};

class TMSMQMonitorDM : public TMonitorDM {
  public:
    explicit TMSMQMonitorDM(TWatcherKind kind) : TMonitorDM(kMSMQMonitorTraits, std::move(kind)) {}
};

}  // namespace tly::monitors
