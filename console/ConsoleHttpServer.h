// The console's HTTP listener over cpp-httplib: listens on every local
// address of one port, answers GET, HEAD and POST on a pool of connection
// threads through one handler, and stops only after every request in
// progress has been answered. The handler's exceptions never reach the
// library: they answer status 500.
#pragma once

#include "ConsoleRequest.h"
#include "ConsoleResponse.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace tly::console {

class TConsoleHttpServer {
  public:
    using Handler = std::function<void(const TConsoleRequest&, TConsoleResponse&)>;

    static constexpr int kDefaultThreads = 32;

    explicit TConsoleHttpServer(Handler handler, int threads = kDefaultThreads);
    ~TConsoleHttpServer();
    TConsoleHttpServer(const TConsoleHttpServer&) = delete;
    TConsoleHttpServer& operator=(const TConsoleHttpServer&) = delete;

    // Binds the port on every local address (IPv6 and IPv4, or IPv4 alone
    // where the system has no IPv6) and starts answering. Throws TlyError
    // when the port cannot be bound, for example when it is in use.
    void Start(int port);
    // Stops listening and waits until the requests in progress are answered.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    int Port() const { return port_; }

  private:
    Handler handler_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tly::console
