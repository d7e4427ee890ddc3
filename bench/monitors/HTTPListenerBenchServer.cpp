// The HTTP listener under load, driven by bench/scripts/httplistener:
//   httplistener_bench_server <port>
// listens on 127.0.0.1:<port> with the default limits and one entry for the
// URL "trigger/run" whose event only counts; prints "ready" once listening
// and, when standard input closes, "events <count>" and ends.
#include "HTTPListenerSet.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: httplistener_bench_server <port>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::atomic<long long> events{0};
    tly::monitors::THTTPListenerOptions options;
    options.BindAddress = QStringLiteral("127.0.0.1");
    tly::monitors::THTTPListenerSet set(
        options, [&events](const tly::monitors::TTlyUrl&) { ++events; },
        [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    tly::monitors::TTlyUrl entry;
    entry.EVENT_MONITOR_ID = 1;
    entry.Url = QStringLiteral("trigger/run");
    const int port = std::atoi(argv[1]);
    if (!set.Update({{port, {entry}}}).isEmpty()) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    set.Clear();
    std::printf("events %lld\n", events.load());
    return 0;
}
