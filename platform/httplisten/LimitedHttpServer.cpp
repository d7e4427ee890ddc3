#include "LimitedHttpServer.h"

#include "RequestHead.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tly::httplisten {

using Clock = std::chrono::steady_clock;

namespace {

constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr char kTooLarge[] =
    "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Rebinding over connections in TIME_WAIT only: no SO_REUSEPORT, so a port
// that another program listens on stays refused. "::" takes IPv4 clients
// too, whatever the system's default.
void ListenerSocketOptions(socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int domain = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
        const int no = 0;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}

void Describe(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// Waits until `sock` is ready for `events`; false on time-out, on error and,
// when `wakeFd` is given, once it is readable (the listener stops).
bool WaitFor(int sock, short events, Clock::time_point deadline, int wakeFd) {
    for (;;) {
        pollfd fds[2] = {{sock, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0)) {
            return false;
        }
        return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

void Signal(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

}  // namespace

// One accepted connection: its socket, its client's address, the deadline of
// its head and the bytes received so far (at most the head's limit, then the
// head and its announced body).
struct TLimitedHttpServer::Connection {
    int fd = -1;
    std::string address;
    Clock::time_point headDeadline;
    std::string bytes;
    std::size_t headLength = 0;
    bool counted = false;  // counts among its address's connections
    bool fresh = true;     // accepted, nothing read yet
    // Once the head is whole: the bytes of head and body, and the deadline
    // of the body.
    bool headWhole = false;
    std::size_t total = 0;
    Clock::time_point bodyDeadline;
};

// The socket of a connection with a whole head, as the library reads and
// writes it: the head comes from the bytes already received, then the body
// from the socket, within the body's limits.
class TLimitedHttpServer::ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(Connection& connection, int wakeFd, const TListenerLimits& limits,
                     std::mutex& servingLock, Serving& serving)
        : connection_(connection),
          wakeFd_(wakeFd),
          limits_(limits),
          bodyDeadline_(Clock::now() + limits.BodyTimeout),
          servingLock_(servingLock),
          serving_(serving) {}

    // What the request announced; before this the body is taken as unknown.
    void SetAnnouncedBody(const httplib::Request& request) {
        bodyKnown_ = true;
        if (!request.get_header_value("Transfer-Encoding").empty()) {
            lengthKnown_ = false;
        } else if (request.has_header("Content-Length")) {
            announced_ =
                std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10);
        } else {
            announced_ = 0;  // a request without a length has no body
        }
    }

    bool is_readable() const override {
        return delivered_ < connection_.bytes.size() ||
               WaitFor(connection_.fd, POLLIN, bodyDeadline_, wakeFd_);
    }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        const std::string& bytes = connection_.bytes;
        if (delivered_ < connection_.headLength) {
            const size_t n = std::min(size, connection_.headLength - delivered_);
            std::memcpy(ptr, bytes.data() + delivered_, n);
            delivered_ += n;
            return static_cast<ssize_t>(n);
        }
        const size_t allowed = AllowedBody();
        const size_t read = BodyRead();
        if (read >= allowed) {
            // The whole announced body, or beyond the limit.
            return bodyKnown_ && lengthKnown_ && announced_ <= limits_.MaxBodyBytes ? 0 : -1;
        }
        const size_t n = std::min(size, allowed - read);
        if (delivered_ < bytes.size()) {
            const size_t buffered = std::min(n, bytes.size() - delivered_);
            std::memcpy(ptr, bytes.data() + delivered_, buffered);
            delivered_ += buffered;
            return static_cast<ssize_t>(buffered);
        }
        for (;;) {
            if (!WaitFor(connection_.fd, POLLIN, bodyDeadline_, wakeFd_)) {
                return -1;
            }
            const ssize_t got = ::recv(connection_.fd, ptr, n, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (got <= 0) {
                return got == 0 ? 0 : -1;
            }
            delivered_ += static_cast<size_t>(got);
            return got;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        const int wake = limits_.AnswerWhileStopping ? -1 : wakeFd_;
        if (wake >= 0 && Readable(wake)) {
            return -1;  // a listener that stops answers no more
        }
        {
            std::lock_guard<std::mutex> guard(servingLock_);
            if (serving_.cut) {
                return -1;  // the watchdog has answered and ended it
            }
            serving_.answered = true;
        }
        size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::send(connection_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                answered_ = true;
                std::lock_guard<std::mutex> guard(servingLock_);
                serving_.lastProgress = Clock::now();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(connection_.fd, POLLOUT, Clock::now() + limits_.WriteTimeout, wake)) {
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
        if (::getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            Describe(address, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            Describe(address, ip, port);
        }
    }
    socket_t socket() const override { return connection_.fd; }

    // Whether part of an announced body may still be on its way.
    bool BodyLeft() const {
        if (!answered_ || !bodyKnown_) {
            return false;
        }
        return !lengthKnown_ || announced_ > BodyRead() + Buffered();
    }

    // After the answer: reads and drops what is left of an announced body
    // (at most MaxBodyBytes more, within BodyTimeout), so that closing does
    // not reset the connection before the client has read the answer. A
    // request that announced no body, or was not understood, is left alone.
    void DropRestOfBody() {
        if (!BodyLeft()) {
            return;
        }
        size_t left = limits_.MaxBodyBytes;
        if (lengthKnown_) {
            left = static_cast<size_t>(std::min<unsigned long long>(
                announced_ - (BodyRead() + Buffered()), limits_.MaxBodyBytes));
        }
        const Clock::time_point deadline = Clock::now() + limits_.BodyTimeout;
        char buffer[4096];
        while (left > 0 && WaitFor(connection_.fd, POLLIN, deadline, wakeFd_)) {
            const ssize_t n = ::recv(connection_.fd, buffer, std::min(left, sizeof buffer), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            left -= static_cast<size_t>(n);
        }
    }

  private:
    size_t BodyRead() const {
        return delivered_ > connection_.headLength ? delivered_ - connection_.headLength : 0;
    }
    // Body bytes received with the head and not yet read.
    size_t Buffered() const {
        return connection_.bytes.size() - std::max(delivered_, connection_.headLength);
    }
    size_t AllowedBody() const {
        if (bodyKnown_ && lengthKnown_) {
            return static_cast<size_t>(
                std::min<unsigned long long>(announced_, limits_.MaxBodyBytes));
        }
        return limits_.MaxBodyBytes;
    }
    static bool Readable(int fd) {
        pollfd one{fd, POLLIN, 0};
        return ::poll(&one, 1, 0) > 0;
    }

    Connection& connection_;
    const int wakeFd_;
    const TListenerLimits& limits_;
    const Clock::time_point bodyDeadline_;
    std::mutex& servingLock_;
    Serving& serving_;
    size_t delivered_ = 0;
    bool bodyKnown_ = false;
    bool lengthKnown_ = true;
    unsigned long long announced_ = 0;
    bool answered_ = false;
};

// ---------------------------------------------------------------------------

TLimitedHttpServer::TLimitedHttpServer(TListenerLimits limits) : limits_(std::move(limits)) {
    // One request per connection: the library then answers with
    // "Connection: close".
    set_keep_alive_max_count(1);
    set_payload_max_length(limits_.MaxBodyBytes);
    set_socket_options(ListenerSocketOptions);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    notifyFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TLimitedHttpServer::~TLimitedHttpServer() {
    Stop();
    CloseLibrarySocket();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    for (const int fd : {wakeFd_, notifyFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool TLimitedHttpServer::Bind(const std::string& host, int port, int& error) {
    if (wakeFd_ < 0 || notifyFd_ < 0) {
        error = EMFILE;
        return false;
    }
    if (listenFd_ >= 0 || started_) {
        error = EISCONN;
        return false;
    }
    errno = 0;
    if (!bind_to_port(host, port)) {
        error = errno;
        return false;
    }
    listenFd_ = svr_sock_.exchange(INVALID_SOCKET);
    // The library writes a streamed answer only while its own socket looks
    // open; it holds a descriptor of ours that listens to nothing.
    svr_sock_ = ::fcntl(wakeFd_, F_DUPFD_CLOEXEC, 0);
    // The library listens with a short backlog; a second listen() on the
    // same socket only lengthens it.
    ::listen(listenFd_, std::max(1, limits_.ListenBacklog));
    ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
    error = 0;
    return true;
}

void TLimitedHttpServer::Start() {
    if (listenFd_ < 0 || started_.exchange(true)) {
        return;
    }
    for (int i = 0; i < std::max(1, limits_.MaxConnections); ++i) {
        workers_.emplace_back([this] { Work(); });
    }
    if (limits_.AnswerTimeout.count() > 0) {
        answerWatch_ = std::thread([this] { WatchAnswers(); });
    }
    headReader_ = std::thread([this] { ReadHeads(); });
}

bool TLimitedHttpServer::Listening() const {
    return started_ && !stopping_ && !loopEnded_;
}

void TLimitedHttpServer::Stop() {
    if (!headReader_.joinable()) {
        return;
    }
    stopping_ = true;
    if (!limits_.AnswerWhileStopping) {
        CloseLibrarySocket();  // streamed answers stop too
    }
    Signal(wakeFd_);
    headReader_.join();  // closes the port and the connections it reads
    std::deque<std::unique_ptr<Connection>> unserved;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        shuttingDown_ = true;
        unserved.swap(ready_);
        while (!idleWorkers_.empty()) {
            WakeIdleWorker();
        }
    }
    for (auto& connection : unserved) {
        CloseConnection(std::move(connection));
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    if (answerWatch_.joinable()) {
        {
            std::lock_guard<std::mutex> guard(servingLock_);
            answerWatchEnd_ = true;
        }
        answerWatchWake_.notify_all();
        answerWatch_.join();
    }
    CloseLibrarySocket();
}

void TLimitedHttpServer::WatchAnswers() {
    const auto period = std::clamp<Clock::duration>(
        limits_.AnswerTimeout / 4, std::chrono::milliseconds(20), std::chrono::seconds(1));
    std::unique_lock<std::mutex> guard(servingLock_);
    while (!answerWatchWake_.wait_for(guard, period, [this] { return answerWatchEnd_; })) {
        const Clock::time_point now = Clock::now();
        for (Serving* serving : serving_) {
            if (serving->cut || now - serving->lastProgress < limits_.AnswerTimeout) {
                continue;
            }
            serving->cut = true;
            if (!serving->answered) {
                const std::string& text = limits_.AnswerTimeoutText;
                const std::string answer =
                    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n" + text;
                [[maybe_unused]] const ssize_t sent =
                    ::send(serving->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            // The client sees the end now; the worker's later writes fail.
            ::shutdown(serving->fd, SHUT_WR);
        }
    }
}

void TLimitedHttpServer::CloseLibrarySocket() {
    const socket_t fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd != INVALID_SOCKET) {
        ::close(fd);
    }
}

void TLimitedHttpServer::NotifyHeadReader() {
    Signal(notifyFd_);
}

void TLimitedHttpServer::ReleaseAddress(Connection& connection) {
    if (connection.counted) {
        connection.counted = false;
        std::lock_guard<std::mutex> guard(addressLock_);
        const auto it = perAddress_.find(connection.address);
        if (it != perAddress_.end() && --it->second <= 0) {
            perAddress_.erase(it);
        }
    }
}

void TLimitedHttpServer::CloseConnection(std::unique_ptr<Connection> connection) {
    ::close(connection->fd);
    ReleaseAddress(*connection);
}

void TLimitedHttpServer::ReadHeads() {
    // The connections still sending their heads, oldest first.
    std::vector<std::unique_ptr<Connection>> reading;
    std::vector<pollfd> fds;
    for (;;) {
        bool accepting = true;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            const size_t pending = reading.size() + ready_.size();
            accepting = pending < static_cast<size_t>(std::max(1, limits_.MaxPendingConnections)) ||
                        !reading.empty();
            // Only a paused accept needs to hear of a connection taken.
            acceptPaused_ = !accepting;
        }
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({notifyFd_, POLLIN, 0});
        fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
        Clock::time_point next = Clock::time_point::max();
        for (const auto& connection : reading) {
            fds.push_back({connection->fd, POLLIN, 0});
            next = std::min(
                next, connection->headWhole ? connection->bodyDeadline : connection->headDeadline);
        }
        const int timeout = next == Clock::time_point::max() ? -1 : RemainingMs(next) + 1;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0 || stopping_) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(notifyFd_, &count, sizeof count);
        }
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < reading.size(); ++i) {
            ReadStep(reading[i], (fds[i + 3].revents & (POLLIN | POLLHUP | POLLERR)) != 0, now);
        }
        reading.erase(std::remove(reading.begin(), reading.end(), nullptr), reading.end());
        if ((fds[2].revents & POLLIN) != 0) {
            AcceptNew(reading);
            // A client mostly sends its request with the connection: what has
            // come is read now, not after another round of poll.
            const Clock::time_point accepted = Clock::now();
            for (auto& connection : reading) {
                if (connection->fresh) {
                    connection->fresh = false;
                    ReadStep(connection, true, accepted);
                }
            }
            reading.erase(std::remove(reading.begin(), reading.end(), nullptr), reading.end());
        }
    }
    for (auto& connection : reading) {
        CloseConnection(std::move(connection));
    }
    ::close(listenFd_);
    listenFd_ = -1;
    loopEnded_ = true;
}

void TLimitedHttpServer::ReadStep(std::unique_ptr<Connection>& slot, bool readable,
                                  Clock::time_point now) {
    Connection& connection = *slot;
    // Too slow: closed unanswered.
    bool close = now >= (connection.headWhole ? connection.bodyDeadline : connection.headDeadline);
    const char* refusal = nullptr;
    bool complete = false;
    if (readable) {
        char buffer[4096];
        const size_t room =
            (connection.headWhole ? connection.total : limits_.MaxRequestHeadBytes) -
            connection.bytes.size();
        const ssize_t n = ::recv(connection.fd, buffer, std::min(room, sizeof buffer), 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            close = true;
        } else if (n > 0) {
            connection.bytes.append(buffer, static_cast<size_t>(n));
            if (!connection.headWhole) {
                const THeadCheck check = CheckRequestHead(
                    connection.bytes, limits_.MaxRequestHeadBytes, limits_.MaxHeaderLines);
                connection.headLength = check.length;
                if (check.state == THeadCheck::State::Refused) {
                    refusal = kBadRequest;
                } else if (check.state == THeadCheck::State::Complete) {
                    refusal = TakeHead(connection, now);
                }
            }
            complete = refusal == nullptr && connection.headWhole &&
                       connection.bytes.size() >= connection.total;
        }
    }
    if (complete) {
        std::lock_guard<std::mutex> guard(queueLock_);
        ready_.push_back(std::move(slot));
        WakeIdleWorker();
    } else if (refusal != nullptr) {
        [[maybe_unused]] const ssize_t sent =
            ::send(connection.fd, refusal, std::strlen(refusal), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(connection.fd, SHUT_WR);
        CloseConnection(std::move(slot));
    } else if (close) {
        CloseConnection(std::move(slot));
    }
}

const char* TLimitedHttpServer::TakeHead(Connection& connection, Clock::time_point now) const {
    const TBodyFrame frame =
        BodyFrameOf(std::string_view(connection.bytes).substr(0, connection.headLength));
    if (frame.kind != TBodyFrame::Kind::Length) {
        return kBadRequest;  // no request here needs a chunked body
    }
    if (frame.length > limits_.MaxBodyBytes) {
        return kTooLarge;
    }
    connection.headWhole = true;
    connection.total = connection.headLength + static_cast<std::size_t>(frame.length);
    connection.bodyDeadline = now + limits_.BodyTimeout;
    if (frame.expectsContinue && connection.bytes.size() < connection.total) {
        [[maybe_unused]] const ssize_t sent =
            ::send(connection.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return nullptr;
}

void TLimitedHttpServer::AcceptNew(std::vector<std::unique_ptr<Connection>>& reading) {
    const size_t maxPending = static_cast<size_t>(std::max(1, limits_.MaxPendingConnections));
    // A bounded batch, so that the connections being read get their turn.
    for (int batch = 0; batch < 64; ++batch) {
        size_t waiting = 0;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            waiting = ready_.size();
        }
        if (reading.size() + waiting >= maxPending && reading.empty()) {
            return;  // accepting pauses until a worker takes a connection
        }
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: give the system a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        int port = 0;
        Describe(peer, connection->address, port);
        {
            std::lock_guard<std::mutex> guard(addressLock_);
            int& count = perAddress_[connection->address];
            if (limits_.MaxConnectionsPerAddress > 0 && count >= limits_.MaxConnectionsPerAddress) {
                ::close(fd);  // this client has enough connections open
                continue;
            }
            ++count;
            connection->counted = true;
        }
        if (reading.size() + waiting >= maxPending) {
            // Full: the connection that has been sending its head longest
            // makes room.
            CloseConnection(std::move(reading.front()));
            reading.erase(reading.begin());
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        connection->headDeadline = Clock::now() + limits_.HeadTimeout;
        reading.push_back(std::move(connection));
    }
}

void TLimitedHttpServer::WakeIdleWorker() {
    if (!idleWorkers_.empty()) {
        IdleWorker* worker = idleWorkers_.back();
        idleWorkers_.pop_back();
        worker->woken = true;
        worker->wake.notify_one();
    }
}

void TLimitedHttpServer::Work() {
    IdleWorker self;
    for (;;) {
        std::unique_ptr<Connection> connection;
        bool notify = false;
        {
            std::unique_lock<std::mutex> guard(queueLock_);
            while (ready_.empty() && !shuttingDown_) {
                // The worker idle last is woken first: requests go to the
                // workers that served the last ones, whose memory and
                // caches are warm, and the others stay idle.
                self.woken = false;
                idleWorkers_.push_back(&self);
                self.wake.wait(guard, [&] { return self.woken || shuttingDown_; });
                std::erase(idleWorkers_, &self);
            }
            if (ready_.empty()) {
                return;
            }
            connection = std::move(ready_.front());
            ready_.pop_front();
            notify = acceptPaused_;
            acceptPaused_ = false;
        }
        if (notify) {
            NotifyHeadReader();
        }
        try {
            Serve(*connection);
        } catch (...) {
            // A connection's failure ends that connection only.
        }
        CloseConnection(std::move(connection));
    }
}

void TLimitedHttpServer::Serve(Connection& connection) {
    Serving serving;
    serving.fd = connection.fd;
    serving.lastProgress = Clock::now();
    ConnectionStream stream(connection, wakeFd_, limits_, servingLock_, serving);
    {
        std::lock_guard<std::mutex> guard(servingLock_);
        serving_.push_back(&serving);
    }
    struct Unlist {
        TLimitedHttpServer& server;
        Serving& serving;
        ~Unlist() {
            std::lock_guard<std::mutex> guard(server.servingLock_);
            std::erase(server.serving_, &serving);
        }
    } unlist{*this, serving};
    BeforeRequest();
    bool closedByClient = false;
    process_request(stream, true, closedByClient,
                    [&stream](httplib::Request& request) { stream.SetAnnouncedBody(request); });
    // A connection with nothing more to read stops counting for its address
    // before the client sees the end of the answer, so that the client's
    // next connection finds its place free.
    const bool bodyLeft = stream.BodyLeft();
    if (!bodyLeft) {
        ReleaseAddress(connection);
    }
    // The answer is out: let the client see the end of it now.
    ::shutdown(connection.fd, SHUT_WR);
    AfterAnswer();
    if (bodyLeft) {
        stream.DropRestOfBody();
    }
}

}  // namespace tly::httplisten
