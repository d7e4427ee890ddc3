// The HTTP program's data module until its own (THTTPMonitorDM, with the
// listeners) is built: the frame's repository part only. It connects,
// registers the program, keeps the heartbeat and stamps the shutdown, and
// manages no listeners: its refresh and the remote stop flag change nothing.
#pragma once

#include "DMParentUn.h"

namespace tly::monitors {

class THTTPMonitorStandInDM : public TDMParent {
  public:
    void UpdateMonitors() override {}
    void DestroyMonitors() override {}
};

}  // namespace tly::monitors
