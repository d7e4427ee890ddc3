// The HTTP monitor's listeners, one per port. At each refresh the data module
// hands over the current tables (port -> entries); Update brings the
// listeners in line:
// - a port with at least one enabled entry gets a listener, started at once;
//   a port that cannot be opened (in use, no right, outside 1..65535) is
//   logged and tried again at the next Update, and keeps no other port from
//   listening;
// - the table of a port that listens already is replaced at once;
// - a listener whose port has no enabled entry left is stopped and its port
//   closed.
// Update and Clear wait for connection threads: call them without holding any
// lock that the event handler takes (the data-module lock).
#pragma once

#include "HTTPServerM.h"

#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tly::monitors {

// Port -> that port's entries, in table order.
using THTTPListenerTables = std::map<int, TTlyUrls>;

class THTTPListenerSet {
  public:
    THTTPListenerSet(THTTPListenerOptions options, THTTPMonitorEvent onMonitor,
                     THTTPLogEvent onLog);
    ~THTTPListenerSet();
    THTTPListenerSet(const THTTPListenerSet&) = delete;
    THTTPListenerSet& operator=(const THTTPListenerSet&) = delete;

    // Returns the failures of this update (each also logged).
    QStringList Update(const THTTPListenerTables& tables);
    // Stops every listener (remote stop flag, shutdown).
    void Clear();

    // The ports listened on, ascending.
    std::vector<int> Ports() const;
    // The table of a port's listener; empty when the port has none.
    TTlyUrls UrlsOf(int port) const;

  private:
    void Log(const QString& text) const;

    const THTTPListenerOptions options_;
    const THTTPMonitorEvent onMonitor_;
    const THTTPLogEvent onLog_;
    mutable std::mutex listenersLock_;  // guards listeners_ (not held while stopping one)
    std::map<int, std::unique_ptr<THTTPServerM>> listeners_;
};

}  // namespace tly::monitors
