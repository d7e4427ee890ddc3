// TFTPMonitorDM: the FTP/FTPS/SFTP program's data module (monitor type 351).
// Besides its connection, each row's EVENT_MONITOR_PARAMETERS (compressed
// blob text, split at ",") gives the watcher its folder (item 3) and file
// mask (item 4), both unescaped; a row with fewer than five items gets no
// watcher, and a known watcher then keeps its settings. Each idle watcher is
// polled at every fifth refresh, without a pause after the poll.
#pragma once

#include "MonitorDMUn.h"

namespace tly::monitors {

inline constexpr TMonitorDMTraits kFTPMonitorTraits{351, 0, 2, false};

class TFTPMonitorDM : public TMonitorDM {
  public:
    explicit TFTPMonitorDM(TWatcherKind kind);

  protected:
    bool ApplyRowParameters(const TMonitorRow& row, TReaderConnection& connection) override;
};

}  // namespace tly::monitors
