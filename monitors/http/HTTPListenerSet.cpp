/*
 * Keeps a map of running HTTP servers in step with the tables handed in, in two passes: the first
 * refreshes or takes out the listeners that exist, the second opens those that are lacking. The
 * lock covers the map alone, so stopping and starting a server happen outside it.
 */
#include "HTTPListenerSet.h"

namespace tly::monitors {

THTTPListenerSet::THTTPListenerSet(THTTPListenerOptions options, THTTPMonitorEvent onMonitor,
                                   THTTPLogEvent onLog)
    : options_(std::move(options)), onMonitor_(std::move(onMonitor)), onLog_(std::move(onLog)) {}

THTTPListenerSet::~THTTPListenerSet() {
    Clear();
}

QStringList THTTPListenerSet::Update(const THTTPListenerTables& tables) {
    QStringList failures;
    std::vector<std::unique_ptr<THTTPServerM>> retired;
    {
        std::lock_guard<std::mutex> guard(listenersLock_);
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            const auto table = tables.find(it->first);
            const bool wanted =
                table != tables.end() && THTTPServerM::HasSomethingToMonitor(table->second);
            if (wanted && it->second->IsListening()) {
                // This waits for requests that hold the old table, with listenersLock_ held. An
                // event handler must therefore not call Ports or UrlsOf, or both sides would wait
                // for each other.
                it->second->SetUrls(table->second);
                ++it;
                continue;
            }
            if (wanted) {
                // The accept loop ended on its own: open the port afresh below.
                failures << QStringLiteral(
                                "The listener on port %1 had stopped; it is started again")
                                .arg(it->first);
            }
            retired.push_back(std::move(it->second));
            it = listeners_.erase(it);
        }
    }
    // Runs after the lock is released, so Ports and UrlsOf are not held up by the wait, and before
    // the loop below, because a stopped listener must give up its port before a new one can bind
    // it.
    retired.clear();  // stops them: closes their ports and waits for their threads

    for (const auto& [port, urls] : tables) {
        if (!THTTPServerM::HasSomethingToMonitor(urls)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(listenersLock_);
            if (listeners_.count(port) != 0) {
                continue;
            }
        }
        auto listener = std::make_unique<THTTPServerM>(port, options_, onMonitor_, onLog_);
        // The table goes in before Start, so that the very first request is matched against it.
        listener->SetUrls(urls);
        QString error;
        if (!listener->Start(error)) {
            failures << error;
            continue;
        }
        std::lock_guard<std::mutex> guard(listenersLock_);
        listeners_.emplace(port, std::move(listener));
    }
    for (const QString& failure : failures) {
        Log(failure);
    }
    return failures;
}

void THTTPListenerSet::Clear() {
    std::map<int, std::unique_ptr<THTTPServerM>> retired;
    {
        std::lock_guard<std::mutex> guard(listenersLock_);
        // Swapping leaves the map empty at once; the slow stopping follows without the lock.
        retired.swap(listeners_);
    }
    retired.clear();
}

std::vector<int> THTTPListenerSet::Ports() const {
    std::lock_guard<std::mutex> guard(listenersLock_);
    std::vector<int> ports;
    for (const auto& [port, listener] : listeners_) {
        ports.push_back(port);
    }
    return ports;
}

TTlyUrls THTTPListenerSet::UrlsOf(int port) const {
    std::lock_guard<std::mutex> guard(listenersLock_);
    const auto it = listeners_.find(port);
    return it == listeners_.end() ? TTlyUrls() : it->second->Urls();
}

void THTTPListenerSet::Log(const QString& text) const {
    if (!onLog_) {
        return;
    }
    // A throw from the log would lose the failure list that Update is about to return.
    try {
        onLog_(text);
    } catch (...) {
    }
}

}  // namespace tly::monitors
