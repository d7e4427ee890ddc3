// One HTTP listener of the HTTP monitor: listens on one port, answers every
// request with status 400 and "Connection: close", and for a GET, HEAD or POST
// whose target matches the URL of an enabled entry of its table raises the
// monitor event for that entry, on the connection's thread. The request is
// matched against the table before the answer is sent and the event is raised
// right after it; a table replacement or a stop that begins after the match
// waits for that event, and a request matched after a replacement sees only
// the new table.
//
// A request target matches an entry when, with one leading "/" removed, it
// equals the entry's Url ignoring letter case. The target is taken as sent:
// path and query together, not decoded. So "/Trigger/Run" matches
// "trigger/run", while "/trigger/run?x=1" and "//trigger/run" do not; "/"
// matches an entry whose Url is empty. With several equal Urls the first entry
// of the table counts; a disabled entry never raises the event. Requests that
// the HTTP library cannot parse (a request line not ended by CR LF, a target
// holding two "?", an unknown method or HTTP version) are answered 400 and
// match nothing.
//
// Limits keep a slow or malformed client from taking the listener down: the
// whole request head must arrive within ReadTimeout of the moment a worker
// takes the connection, and hold at most
// MaxRequestHeadBytes (the HTTP library also refuses a request line or a
// header line over 8 KiB); a body is read and thrown away after the answer, up
// to MaxBodyBytes and within a further ReadTimeout; at most MaxConnections
// connections are served at once, MaxPendingConnections more wait for a
// worker, and accepting pauses beyond that.
#pragma once

#include <httplib.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tly::monitors {

// One monitor row in a listener's table.
struct TTlyUrl {
    QString Url;  // item 2 of the monitor's parameters, as stored (not unescaped)
    bool Enabled = true;
    std::int32_t EVENT_MONITOR_ID = 0;
    std::int32_t OBJECT_ID = 0;
    QString COMPUTER_NAME;
    QString APPLICATION_PLATFORM;
    QDateTime ExpectedExecutionTime;
};
using TTlyUrls = std::vector<TTlyUrl>;

// The parameter text of the execution queued for an HTTP event:
// "<Monitor ID>=<id>,<HTTP Monitor Url>=<url escaped by EscapeSpecialChars>".
QString HTTPMonitorParameters(std::int32_t eventMonitorId, const QString& url);

// Raised on a connection thread for the entry that a request matched. It may
// throw (the queue insert failed): the failure is logged as "<monitor id>
// <message>" and the answer stays 400. It must not call the listener set.
using THTTPMonitorEvent = std::function<void(const TTlyUrl& entry)>;
// Receives the listeners' failure texts; called from the refreshing thread
// and from connection threads, so it must be thread-safe.
using THTTPLogEvent = std::function<void(const QString& text)>;

struct THTTPListenerOptions {
    // The local address to listen on; all IPv4 addresses by default ("::" for
    // all IPv4 and IPv6 addresses, "127.0.0.1" for this machine only).
    QString BindAddress = QStringLiteral("0.0.0.0");
    // Connections served at once (one worker thread each, per listener).
    int MaxConnections = 16;
    // Accepted connections waiting for a worker; beyond, accepting pauses and
    // further clients wait in the system's queue of the listening socket.
    int MaxPendingConnections = 64;
    int ListenBacklog = 128;
    // Request line and header lines together.
    std::size_t MaxRequestHeadBytes = 16 * 1024;
    // A request body is read after the answer and thrown away, up to this
    // size; a longer one is cut off by closing the connection.
    std::size_t MaxBodyBytes = 1024 * 1024;
    // Time allowed for the whole request head, from the moment a worker
    // takes the connection, and again for reading a body after the answer.
    std::chrono::milliseconds ReadTimeout{10000};
    // Time allowed for sending the answer.
    std::chrono::milliseconds WriteTimeout{10000};
};

class THTTPServerM : private httplib::Server {
  public:
    THTTPServerM(int port, THTTPListenerOptions options, THTTPMonitorEvent onMonitor,
                 THTTPLogEvent onLog);
    ~THTTPServerM() override;
    THTTPServerM(const THTTPServerM&) = delete;
    THTTPServerM& operator=(const THTTPServerM&) = delete;

    int Port() const { return port_; }

    // Binds the port and starts listening; false with the reason when the
    // port is out of range or cannot be opened. Called once.
    bool Start(QString& error);
    // Closes the port, ends the connections being read and waits for the
    // connection threads (including events being raised). Must not be called
    // while holding a lock that the event handler takes.
    void Stop();
    // Listening: started, not stopped, and its accept loop still running.
    bool IsListening() const;

    // Replaces the table at once: a request matched after the call sees only
    // the new table; the call waits for the events of requests matched
    // against the old one.
    void SetUrls(TTlyUrls urls);
    TTlyUrls Urls() const;

    // Index of the table entry for a request target (rule above), -1 if none.
    int FindUrl(const QString& target) const;
    static int FindUrl(const TTlyUrls& urls, const QString& target);
    // True when at least one entry is enabled.
    bool HasSomethingToMonitor() const;
    static bool HasSomethingToMonitor(const TTlyUrls& urls);

  private:
    class Gate;
    class ConnectionPool;
    class BoundedStream;
    struct Match;

    bool process_and_close_socket(socket_t sock) override;
    httplib::Server::HandlerResponse HandleRequest(const httplib::Request& request,
                                                   httplib::Response& response);
    void RaiseEvent(const TTlyUrl& entry);
    void Log(const QString& text) const;

    const int port_;
    const THTTPListenerOptions options_;
    const THTTPMonitorEvent onMonitor_;
    const THTTPLogEvent onLog_;

    // The table; read under a shared hold of gate_ (lookup and event),
    // replaced under an exclusive one.
    std::unique_ptr<Gate> gate_;
    TTlyUrls urls_;

    int wakeFd_ = -1;  // eventfd, readable once Stop begins
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    mutable std::mutex stateLock_;  // guards started_, loopEnded_, pool_
    std::condition_variable stateChanged_;
    bool started_ = false;
    bool loopEnded_ = false;
    ConnectionPool* pool_ = nullptr;

    // The match of the request being handled on this connection thread.
    static thread_local Match* tMatch_;
};

}  // namespace tly::monitors
