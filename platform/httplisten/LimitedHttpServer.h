// An HTTP listener over cpp-httplib with request limits that hold while a
// request is read, for listeners open to anyone on the network:
// - one thread (the head reader) accepts connections and reads their request
//   heads and bodies without blocking, so a connection that sends nothing,
//   or trickles its head or its body, never holds a worker; the head must
//   arrive whole within HeadTimeout of the accept, within MaxRequestHeadBytes
//   and MaxHeaderLines and with a well-formed request line (see
//   RequestHead.h), or the connection is answered 400 (malformed or too
//   large) or closed (too slow); the body its Content-Length announces must
//   then arrive within BodyTimeout, or the connection is closed; a body over
//   MaxBodyBytes is refused with 413 and a chunked one with 400, at once;
// - a connection with a whole request goes to one of MaxConnections workers,
//   which lets the library parse and route it (a request that announces no
//   body has none);
// - one request per connection ("Connection: close"); after the answer, what
//   is left of an announced body is read and thrown away (bounded as above)
//   so that the close does not reset the connection under the client's feet,
//   and a connection that announced no body is closed at once;
// - connections waiting for their head or for a worker, and connections per
//   client address, are bounded (TListenerLimits).
// Subclasses (or users) register handlers as with httplib::Server.
#pragma once

#include "ListenerLimits.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tly::httplisten {

class TLimitedHttpServer : public httplib::Server {
  public:
    explicit TLimitedHttpServer(TListenerLimits limits);
    // Subclasses that override the hooks call Stop() in their own destructor.
    ~TLimitedHttpServer() override;
    TLimitedHttpServer(const TLimitedHttpServer&) = delete;
    TLimitedHttpServer& operator=(const TLimitedHttpServer&) = delete;

    // Opens host:port for listening; false with the errno value in `error`
    // (0 when the address is not valid). Called before Start.
    bool Bind(const std::string& host, int port, int& error);
    // Starts the head reader and the workers; after a successful Bind.
    void Start();
    // Closes the port and every connection no worker serves, ends the reads
    // of the served ones and waits for their workers. Idempotent.
    void Stop();
    // Started, not stopped, and its accept loop still running.
    bool Listening() const;
    const TListenerLimits& Limits() const { return limits_; }

  protected:
    // On a worker thread: before the request is parsed, and after its answer
    // went out (the write side is shut by then) and before any body left is
    // thrown away. Never throw.
    virtual void BeforeRequest() {}
    virtual void AfterAnswer() {}

  private:
    struct Connection;
    class ConnectionStream;
    // A request a worker serves, as the answer watchdog sees it.
    struct Serving {
        int fd = -1;
        std::chrono::steady_clock::time_point lastProgress;
        bool answered = false;  // a piece of the answer went out
        bool cut = false;       // the watchdog ended it
    };

    void ReadHeads();
    // One step of a connection being read: what has come when `readable`,
    // then on to a worker (head and body whole), refused or closed (too
    // slow, or ended by the client); `slot` is emptied when it leaves.
    void ReadStep(std::unique_ptr<Connection>& slot, bool readable,
                  std::chrono::steady_clock::time_point now);
    // A whole head: how much body to read before a worker takes the
    // request, or the refusal to send (a chunked or oversized body).
    const char* TakeHead(Connection& connection, std::chrono::steady_clock::time_point now) const;
    void AcceptNew(std::vector<std::unique_ptr<Connection>>& reading);
    void Work();
    void Serve(Connection& connection);
    void CloseConnection(std::unique_ptr<Connection> connection);
    void ReleaseAddress(Connection& connection);
    void NotifyHeadReader();
    // The answer watchdog: ends the requests whose answer stalls.
    void WatchAnswers();
    void CloseLibrarySocket();

    const TListenerLimits limits_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // eventfd, readable once Stop begins
    // eventfd, written when a worker takes a connection while the head
    // reader has stopped accepting (acceptPaused_)
    int notifyFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> loopEnded_{false};
    std::thread headReader_;
    std::vector<std::thread> workers_;

    // A worker waiting for a connection.
    struct IdleWorker {
        std::condition_variable wake;
        bool woken = false;
    };
    // Wakes the worker that went idle last; under queueLock_.
    void WakeIdleWorker();

    // guards ready_, idleWorkers_, shuttingDown_ and acceptPaused_
    std::mutex queueLock_;
    std::deque<std::unique_ptr<Connection>> ready_;
    std::vector<IdleWorker*> idleWorkers_;  // in the order they went idle
    bool shuttingDown_ = false;
    bool acceptPaused_ = false;  // the head reader waits without accepting

    std::mutex addressLock_;  // guards perAddress_
    std::map<std::string, int> perAddress_;

    std::mutex servingLock_;  // guards serving_, the Serving states and answerWatchEnd_
    std::condition_variable answerWatchWake_;
    std::vector<Serving*> serving_;
    bool answerWatchEnd_ = false;
    std::thread answerWatch_;  // with an AnswerTimeout only
};

}  // namespace tly::httplisten
