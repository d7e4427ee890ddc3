#include "ConsoleHttpServer.h"

#include "TlyError.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tly::console {
namespace {

// Seconds a connection may stay idle between requests, and a read or write
// may take; they also bound how long a stop waits for idle connections.
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kReadWriteSeconds = 10;

// The listening socket takes the port for itself: the library's default
// (SO_REUSEPORT) would let a second listener share a port in use.
void ListenerSocketOptions(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    int no = 0;
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));  // fails on IPv4: harmless
}

TConsoleRequest ToConsoleRequest(const httplib::Request& req) {
    TConsoleRequest::Pairs headers;
    headers.reserve(req.headers.size());
    for (const auto& [name, value] : req.headers) {
        headers.emplace_back(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
            QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())));
    }
    return TConsoleRequest(QString::fromStdString(req.method),
                           QByteArray::fromStdString(req.target), std::move(headers),
                           QByteArray::fromStdString(req.body),
                           QString::fromStdString(req.remote_addr));
}

void FromConsoleResponse(const TConsoleResponse& response, httplib::Response& res) {
    res.status = response.status;
    for (const auto& [name, value] : response.headers) {
        res.set_header(name.toStdString(), value.toStdString());
    }
    if (!response.body.isEmpty() || !response.contentType.isEmpty()) {
        res.set_content(response.body.toStdString(), response.contentType.toStdString());
    }
}

}  // namespace

TConsoleHttpServer::TConsoleHttpServer(Handler handler, int threads)
    : handler_(std::move(handler)), server_(std::make_unique<httplib::Server>()) {
    const size_t count = static_cast<size_t>(std::max(1, threads));
    server_->new_task_queue = [count] { return new httplib::ThreadPool(count); };
    server_->set_socket_options(ListenerSocketOptions);
    // Headers and body go out in separate writes: without this a client on
    // a kept-alive connection waits for its delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_timeout(kKeepAliveSeconds);
    server_->set_read_timeout(kReadWriteSeconds, 0);
    server_->set_write_timeout(kReadWriteSeconds, 0);
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        TConsoleResponse response;
        try {
            handler_(ToConsoleRequest(req), response);
        } catch (const TlyError& e) {
            response = TConsoleResponse();
            response.SendText(500, e.message());
        } catch (const std::exception& e) {
            response = TConsoleResponse();
            response.SendText(500, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            response = TConsoleResponse();
            response.SendText(500, QStringLiteral("Internal error"));
        }
        FromConsoleResponse(response, res);
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
}

TConsoleHttpServer::~TConsoleHttpServer() {
    Stop();
}

void TConsoleHttpServer::Start(int port) {
    if (Running()) {
        throw TlyError(QStringLiteral("The listener is already running"));
    }
    errno = 0;
    bool bound = server_->bind_to_port("::", port);
    int error = errno;
    if (!bound && error != EADDRINUSE) {
        errno = 0;
        bound = server_->bind_to_port("0.0.0.0", port);  // no IPv6 here
        error = errno;
    }
    if (!bound) {
        if (error == EADDRINUSE) {
            throw TlyError(
                QStringLiteral("Could not bind socket. Address and port are already in use."));
        }
        throw TlyError(QStringLiteral("Could not bind socket on port %1. %2")
                           .arg(port)
                           .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    port_ = port;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        *ended = true;
    });
    // A stop before the loop runs would be lost: wait until it does.
    while (!server_->is_running() && !*ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TConsoleHttpServer::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    server_->stop();
    thread_.join();
}

}  // namespace tly::console
