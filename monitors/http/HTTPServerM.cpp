#include "HTTPServerM.h"

#include "TlyError.h"
#include "tlytools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>

namespace tly::monitors {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Shared/exclusive hold of the table that lets a waiting writer in first, so
// a stream of requests cannot hold a table replacement back for long.
// ---------------------------------------------------------------------------
class THTTPServerM::Gate {
  public:
    void LockShared() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return !writing_ && waitingWriters_ == 0; });
        ++readers_;
    }
    void UnlockShared() {
        std::lock_guard<std::mutex> guard(lock_);
        if (--readers_ == 0) {
            changed_.notify_all();
        }
    }
    void Lock() {
        std::unique_lock<std::mutex> guard(lock_);
        ++waitingWriters_;
        changed_.wait(guard, [this] { return !writing_ && readers_ == 0; });
        --waitingWriters_;
        writing_ = true;
    }
    void Unlock() {
        std::lock_guard<std::mutex> guard(lock_);
        writing_ = false;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;  // guards the three counts below
    std::condition_variable changed_;
    int readers_ = 0;
    int waitingWriters_ = 0;
    bool writing_ = false;
};

// The entry a request matched, found before the answer and raised after it;
// the table stays held (shared) for that whole span.
struct THTTPServerM::Match {
    Gate* gate = nullptr;  // held shared while set
    int index = -1;

    Match() = default;
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;
    ~Match() { Release(); }
    void Release() {
        if (gate != nullptr) {
            gate->UnlockShared();
            gate = nullptr;
        }
    }
};

thread_local THTTPServerM::Match* THTTPServerM::tMatch_ = nullptr;

namespace {

class SharedHold {
  public:
    template <class G>
    explicit SharedHold(G& gate) : unlock_([&gate] { gate.UnlockShared(); }) {
        gate.LockShared();
    }
    ~SharedHold() { unlock_(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

  private:
    std::function<void()> unlock_;
};

void SetSocketOptions(socket_t sock) {
    // Rebinding over connections in TIME_WAIT only: no SO_REUSEPORT, so a
    // port that another program listens on stays refused.
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // "::" takes IPv4 clients too, whatever the system's default.
    int domain = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
        const int no = 0;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}

}  // namespace

// ---------------------------------------------------------------------------
// The listener's connection threads: a fixed number of workers and a bounded
// queue of accepted connections. enqueue() runs on the accept thread and
// blocks while the queue is full, until a worker takes a connection or the
// listener stops.
// ---------------------------------------------------------------------------
class THTTPServerM::ConnectionPool : public httplib::TaskQueue {
  public:
    ConnectionPool(int workers, int maxPending, std::function<void()> onShutdown)
        : maxPending_(static_cast<size_t>(maxPending)), onShutdown_(std::move(onShutdown)) {
        for (int i = 0; i < workers; ++i) {
            workers_.emplace_back([this] { Work(); });
        }
    }

    void enqueue(std::function<void()> job) override {
        std::unique_lock<std::mutex> guard(lock_);
        spaceFree_.wait(guard, [this] { return jobs_.size() < maxPending_ || waking_; });
        jobs_.push_back(std::move(job));
        jobReady_.notify_one();
    }

    void shutdown() override {
        onShutdown_();
        {
            std::lock_guard<std::mutex> guard(lock_);
            shuttingDown_ = true;
        }
        jobReady_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    // The listener stops: a waiting enqueue() goes through (the connection
    // is then closed unserved).
    void Wake() {
        std::lock_guard<std::mutex> guard(lock_);
        waking_ = true;
        spaceFree_.notify_all();
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                jobReady_.wait(guard, [this] { return !jobs_.empty() || shuttingDown_; });
                if (jobs_.empty()) {
                    return;  // shutting down and nothing left
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
                spaceFree_.notify_one();
            }
            try {
                job();
            } catch (...) {
                // A connection's failure ends that connection only.
            }
        }
    }

    const size_t maxPending_;
    const std::function<void()> onShutdown_;
    std::mutex lock_;  // guards jobs_, shuttingDown_, waking_
    std::condition_variable jobReady_;
    std::condition_variable spaceFree_;
    std::deque<std::function<void()>> jobs_;
    bool shuttingDown_ = false;
    bool waking_ = false;
    std::vector<std::thread> workers_;
};

// ---------------------------------------------------------------------------
// The socket of one connection as the HTTP library reads and writes it, with
// the listener's limits: the request head must arrive before a deadline and
// is cut off at a size; every wait also ends when the listener stops.
// ---------------------------------------------------------------------------
class THTTPServerM::BoundedStream : public httplib::Stream {
  public:
    BoundedStream(socket_t sock, int wakeFd, const THTTPListenerOptions& options)
        : sock_(sock),
          wakeFd_(wakeFd),
          maxHead_(options.MaxRequestHeadBytes),
          readDeadline_(Clock::now() + options.ReadTimeout),
          writeTimeout_(options.WriteTimeout) {}

    bool is_readable() const override { return pos_ < len_ || Wait(POLLIN, readDeadline_); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == len_) {
            if (delivered_ >= maxHead_ || !Wait(POLLIN, readDeadline_)) {
                return -1;
            }
            ssize_t n = -1;
            do {
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                return n == 0 ? 0 : -1;
            }
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        const size_t n = std::min({size, len_ - pos_, maxHead_ - std::min(delivered_, maxHead_)});
        if (n == 0) {
            return -1;  // the head is too large
        }
        std::memcpy(ptr, buffer_ + pos_, n);
        pos_ += n;
        delivered_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (Stopping()) {
            return -1;  // a listener that stops answers no more
        }
        const Clock::time_point deadline = Clock::now() + writeTimeout_;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                answered_ = true;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!Wait(POLLOUT, deadline)) {
                    return -1;
                }
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(done);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            Describe(address, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            Describe(address, ip, port);
        }
    }
    socket_t socket() const override { return sock_; }

    // Whether any of an answer went out.
    bool Answered() const { return answered_; }

    // After the answer: reads and drops what the client still sends (a
    // body), so that closing does not reset the connection under the
    // client's feet; gives up after maxBytes or the time-out.
    void Drain(size_t maxBytes, std::chrono::milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        size_t total = len_ - pos_;
        pos_ = len_;
        while (total <= maxBytes && Wait(POLLIN, deadline)) {
            const ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            total += static_cast<size_t>(n);
        }
    }

  private:
    // Waits until the socket is ready for `events`; false on time-out, on
    // error and when the listener stops.
    bool Wait(short events, Clock::time_point deadline) const {
        for (;;) {
            pollfd fds[2] = {{sock_, events, 0}, {wakeFd_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, RemainingMs(deadline));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0 || (fds[1].revents & POLLIN) != 0) {
                return false;
            }
            return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    bool Stopping() const {
        pollfd fd{wakeFd_, POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    static void Describe(const sockaddr_storage& address, std::string& ip, int& port) {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

    const socket_t sock_;
    const int wakeFd_;
    const size_t maxHead_;
    const Clock::time_point readDeadline_;
    const std::chrono::milliseconds writeTimeout_;
    char buffer_[4096];
    size_t pos_ = 0;
    size_t len_ = 0;
    size_t delivered_ = 0;
    bool answered_ = false;
};

// ---------------------------------------------------------------------------

QString HTTPMonitorParameters(std::int32_t eventMonitorId, const QString& url) {
    return QStringLiteral("<Monitor ID>=") + QString::number(eventMonitorId) +
           QStringLiteral(",<HTTP Monitor Url>=") + EscapeSpecialChars(url);
}

THTTPServerM::THTTPServerM(int port, THTTPListenerOptions options, THTTPMonitorEvent onMonitor,
                           THTTPLogEvent onLog)
    : port_(port),
      options_(std::move(options)),
      onMonitor_(std::move(onMonitor)),
      onLog_(std::move(onLog)),
      gate_(std::make_unique<Gate>()) {
    // One request per connection: the library then answers with
    // "Connection: close".
    set_keep_alive_max_count(1);
    // Socket time-outs as a second guard; the connection's own waits (poll
    // with a deadline) are what bound a request.
    set_read_timeout(options_.ReadTimeout);
    set_write_timeout(options_.WriteTimeout);
    set_payload_max_length(options_.MaxBodyBytes);
    set_socket_options(SetSocketOptions);
    // Every request that gets this far is answered 400; GET, HEAD and POST
    // are matched against the table first.
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return HandleRequest(request, response);
    });
    // Whatever the library answers on its own (a malformed request, a request
    // line too long, a bad range): 400 too.
    set_post_routing_handler(
        [](const httplib::Request&, httplib::Response& response) { response.status = 400; });
    const int workers = std::max(1, options_.MaxConnections);
    const int pending = std::max(1, options_.MaxPendingConnections);
    new_task_queue = [this, workers, pending]() -> httplib::TaskQueue* {
        auto* pool = new ConnectionPool(workers, pending, [this] {
            std::lock_guard<std::mutex> guard(stateLock_);
            pool_ = nullptr;
        });
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            pool_ = pool;
            started_ = true;
        }
        stateChanged_.notify_all();
        return pool;
    };
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

THTTPServerM::~THTTPServerM() {
    Stop();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

bool THTTPServerM::Start(QString& error) {
    if (port_ < 1 || port_ > 65535) {
        error = QStringLiteral("Port %1 is outside 1..65535").arg(port_);
        return false;
    }
    if (wakeFd_ < 0 || acceptThread_.joinable()) {
        error = QStringLiteral("The listener on port %1 cannot be started").arg(port_);
        return false;
    }
    const QString address =
        options_.BindAddress.isEmpty() ? QStringLiteral("0.0.0.0") : options_.BindAddress;
    errno = 0;
    if (!bind_to_port(address.toStdString(), port_)) {
        const int bindError = errno;
        error = QStringLiteral("Could not listen on port %1 of %2: %3")
                    .arg(port_)
                    .arg(address, bindError != 0 ? ErrnoText(bindError)
                                                 : QStringLiteral("the address is not valid"));
        return false;
    }
    // The library listens with a short backlog; a second listen() on the
    // same socket only lengthens it.
    ::listen(svr_sock_, std::max(1, options_.ListenBacklog));

    acceptThread_ = std::thread([this] {
        listen_after_bind();
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            loopEnded_ = true;
        }
        stateChanged_.notify_all();
    });
    std::unique_lock<std::mutex> guard(stateLock_);
    stateChanged_.wait(guard, [this] { return started_ || loopEnded_; });
    return true;
}

void THTTPServerM::Stop() {
    if (!acceptThread_.joinable()) {
        return;
    }
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(wakeFd_, &one, sizeof one);
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (pool_ != nullptr) {
            pool_->Wake();
        }
    }
    stop();  // closes the listening socket; the accept loop ends
    acceptThread_.join();
}

bool THTTPServerM::IsListening() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return started_ && !loopEnded_ && !stopping_;
}

void THTTPServerM::SetUrls(TTlyUrls urls) {
    gate_->Lock();
    urls_.swap(urls);
    gate_->Unlock();
}

TTlyUrls THTTPServerM::Urls() const {
    SharedHold hold(*gate_);
    return urls_;
}

int THTTPServerM::FindUrl(const TTlyUrls& urls, const QString& target) {
    QStringView key(target);
    if (key.startsWith(u'/')) {
        key = key.mid(1);  // one leading slash only
    }
    for (size_t i = 0; i < urls.size(); ++i) {
        if (key.compare(urls[i].Url, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int THTTPServerM::FindUrl(const QString& target) const {
    SharedHold hold(*gate_);
    return FindUrl(urls_, target);
}

bool THTTPServerM::HasSomethingToMonitor() const {
    SharedHold hold(*gate_);
    return HasSomethingToMonitor(urls_);
}

bool THTTPServerM::HasSomethingToMonitor(const TTlyUrls& urls) {
    return std::any_of(urls.begin(), urls.end(), [](const TTlyUrl& url) { return url.Enabled; });
}

httplib::Server::HandlerResponse THTTPServerM::HandleRequest(const httplib::Request& request,
                                                             httplib::Response& response) {
    response.status = 400;
    if (tMatch_ != nullptr &&
        (request.method == "GET" || request.method == "HEAD" || request.method == "POST")) {
        // The target as sent: path and query, not decoded.
        const QString target =
            QString::fromUtf8(request.target.data(), static_cast<qsizetype>(request.target.size()));
        gate_->LockShared();
        tMatch_->gate = gate_.get();
        const int index = FindUrl(urls_, target);
        if (index >= 0 && urls_[static_cast<size_t>(index)].Enabled) {
            tMatch_->index = index;  // raised after the answer, the table still held
        } else {
            tMatch_->Release();
        }
    }
    return httplib::Server::HandlerResponse::Handled;
}

bool THTTPServerM::process_and_close_socket(socket_t sock) {
    if (!stopping_) {
        BoundedStream stream(sock, wakeFd_, options_);
        Match match;
        tMatch_ = &match;
        bool closedByClient = false;
        process_request(stream, true, closedByClient, nullptr);
        tMatch_ = nullptr;
        // The answer is out: let the client see the end of it now.
        ::shutdown(sock, SHUT_WR);
        if (match.gate != nullptr) {
            RaiseEvent(urls_[static_cast<size_t>(match.index)]);
            match.Release();
        }
        // A client that got no answer (its head timed out or never ended)
        // is closed at once.
        if (stream.Answered()) {
            stream.Drain(options_.MaxBodyBytes, options_.ReadTimeout);
        }
    }
    ::close(sock);
    return true;
}

void THTTPServerM::RaiseEvent(const TTlyUrl& entry) {
    if (!onMonitor_) {
        return;
    }
    try {
        onMonitor_(entry);
    } catch (const TlyError& error) {
        Log(QString::number(entry.EVENT_MONITOR_ID) + QLatin1Char(' ') + error.message());
    } catch (const std::exception& error) {
        Log(QString::number(entry.EVENT_MONITOR_ID) + QLatin1Char(' ') +
            QString::fromLocal8Bit(error.what()));
    } catch (...) {
        Log(QString::number(entry.EVENT_MONITOR_ID) + QStringLiteral(" Unknown failure"));
    }
}

void THTTPServerM::Log(const QString& text) const {
    if (!onLog_) {
        return;
    }
    try {
        onLog_(text);
    } catch (...) {
        // A log that cannot be written does not end the connection thread.
    }
}

}  // namespace tly::monitors
