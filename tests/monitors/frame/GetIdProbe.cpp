// Draws identifiers of ID_TYPE 2 (QUEUE) from a repository on several
// threads, each thread on a connection of its own, and prints them, one a
// line, for the identifier tests that run it in several processes at once.
// With 0 calls it draws until it is killed, printing each identifier as soon
// as its transaction has committed.
// Usage: tessaly_getid_probe <ODBC connection string> <threads> <calls per thread>
#include "DbConnection.h"
#include "RepositoryRegistration.h"
#include "TlyError.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <connection string> <threads> <calls>\n", argv[0]);
        return 2;
    }
    const QString connectionString = QString::fromLocal8Bit(argv[1]);
    const int threads = QByteArray(argv[2]).toInt();
    const int calls = QByteArray(argv[3]).toInt();
    std::mutex outputLock;  // guards ids and failures
    std::vector<std::int32_t> ids;
    QStringList failures;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<std::int32_t> mine;
            try {
                tly::DbConnection connection;
                connection.OpenOdbc(connectionString);
                if (calls == 0) {
                    for (;;) {
                        const std::int32_t id = tly::TRepositoryRegistration::GetID(connection, 2);
                        std::lock_guard lock(outputLock);
                        std::printf("%d\n", id);
                        std::fflush(stdout);
                    }
                }
                for (int i = 0; i < calls; ++i) {
                    mine.push_back(tly::TRepositoryRegistration::GetID(connection, 2));
                }
            } catch (const tly::TlyError& error) {
                std::lock_guard lock(outputLock);
                failures.append(error.message());
            }
            std::lock_guard lock(outputLock);
            ids.insert(ids.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (std::int32_t id : ids) {
        std::printf("%d\n", id);
    }
    for (const QString& failure : failures) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
    }
    return failures.isEmpty() ? 0 : 1;
}
