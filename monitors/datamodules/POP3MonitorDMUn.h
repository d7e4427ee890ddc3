// TPOP3MonitorDM: the POP3 program's data module (monitor type 371). Each idle
// watcher is polled at every tenth refresh, the first time at the ninth, with a pause after each
// scheduled poll; an event queues "<Monitor ID>=" and the monitor's id.
#pragma once

#include "MonitorDMUn.h"

namespace tly::monitors {

inline constexpr TMonitorDMTraits kPOP3MonitorTraits{371, 1, 1, true};

class TPOP3MonitorDM : public TMonitorDM {
  public:
    explicit TPOP3MonitorDM(TWatcherKind kind) : TMonitorDM(kPOP3MonitorTraits, std::move(kind)) {}
};

}  // namespace tly::monitors
