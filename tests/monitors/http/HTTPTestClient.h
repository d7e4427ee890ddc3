// Plain-socket HTTP clients for the HTTP monitor's tests: one request per
// connection, read to the end, and what `ss` and `curl` say.
#pragma once

#include "LoopbackSockets.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tly::monitors::test {

using tly::test::Connect;
using tly::test::ConnectFrom;
using tly::test::FreePort;
using tly::test::StatusKb;

// Distinct free ports.
inline std::vector<int> FreePorts(int count) {
    std::vector<int> ports;
    while (static_cast<int>(ports.size()) < count) {
        const int port = FreePort();
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}

// Whether the peer closed or reset the connection within the time.
inline bool ClosedWithin(int sock, std::chrono::milliseconds timeout) {
    pollfd fd{sock, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    char byte = 0;
    return ::recv(sock, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

inline bool Accepting(int port) {
    const int sock = Connect(port);
    if (sock < 0) {
        return false;
    }
    ::close(sock);
    return true;
}

// Reads until the peer closes; what came so far also on reset or time-out.
inline QByteArray ReadToEnd(int sock,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    QByteArray data;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fd{sock, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return data;
        }
        char buffer[4096];
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return data;
        }
        data.append(buffer, n);
    }
}

// One request on its own connection; the whole answer (empty when the
// connection could not be made or was closed unanswered).
inline QByteArray Request(int port, const QByteArray& request) {
    const int sock = Connect(port);
    if (sock < 0) {
        return {};
    }
    ::send(sock, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    QByteArray answer = ReadToEnd(sock);
    ::close(sock);
    return answer;
}

inline QByteArray Get(int port, const QByteArray& target) {
    return Request(port, "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n");
}

inline bool Is400WithClose(const QByteArray& answer) {
    return answer.startsWith("HTTP/1.1 400 Bad Request\r\n") &&
           answer.contains("\r\nConnection: close\r\n");
}

inline QByteArray RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    return process.readAllStandardOutput();
}

// `curl -si` of a target on 127.0.0.1:port, sent as written.
inline QByteArray Curl(int port, const QString& target) {
    return RunTool(
        QStringLiteral("curl"),
        {QStringLiteral("-si"), QStringLiteral("--path-as-is"), QStringLiteral("--max-time"),
         QStringLiteral("60"), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)});
}

// Listening sockets on a port, as `ss -ltn` shows them.
inline QStringList ListeningSockets(int port) {
    QStringList lines;
    for (const QByteArray& line :
         RunTool(QStringLiteral("ss"),
                 {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(port)})
             .split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines << QString::fromLatin1(line.simplified());
        }
    }
    return lines;
}

// Another program holding a port (listening on 127.0.0.1) until destroyed.
class PortHolder {
  public:
    explicit PortHolder(int port) {
        process_.start(QStringLiteral("python3"),
                       {QStringLiteral("-c"), QStringLiteral("import socket,sys\n"
                                                             "s=socket.socket()\n"
                                                             "s.bind(('0.0.0.0',%1))\n"
                                                             "s.listen()\n"
                                                             "print('ready',flush=True)\n"
                                                             "sys.stdin.read()\n")
                                                  .arg(port)});
        ready_ = process_.waitForReadyRead(60000) &&
                 process_.readAllStandardOutput().trimmed() == "ready";
    }
    ~PortHolder() { Release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Ready() const { return ready_; }
    void Release() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(60000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }

  private:
    QProcess process_;
    bool ready_ = false;
};

}  // namespace tly::monitors::test
