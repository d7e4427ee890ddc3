// Plain sockets on loopback for tests of our listeners (and the free ports
// of FreePorts.h), and the test process's own memory figures.
#pragma once

#include "fixtures/FreePorts.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tly::test {

// A connected socket to 127.0.0.1:port, or -1.
inline int Connect(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// A socket from the loopback address `from` (such as "127.0.0.2") connected
// to 127.0.0.1:port, or -1.
inline int ConnectFrom(const char* from, int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    const sockaddr_in remote = LoopbackAddress(port);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(sock, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
inline long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

}  // namespace tly::test
