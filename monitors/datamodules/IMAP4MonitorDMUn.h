// TIMAP4MonitorDM: the IMAP4 program's data module (monitor type 363). Each idle
// watcher is polled at every tenth refresh, with a pause after each
// scheduled poll; an event queues "<Monitor ID>=" and the monitor's id.
#pragma once

#include "MonitorDMUn.h"

namespace tly::monitors {

inline constexpr TMonitorDMTraits kIMAP4MonitorTraits{363, 0, 1, true};

class TIMAP4MonitorDM : public TMonitorDM {
  public:
    explicit TIMAP4MonitorDM(TWatcherKind kind)
        : TMonitorDM(kIMAP4MonitorTraits, std::move(kind)) {}
};

}  // namespace tly::monitors
