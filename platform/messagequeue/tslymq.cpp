// tslymq: sends, peeks at and receives messages of the local message queues.
#include "TlyError.h"
#include "TslyMqCommand.h"
#include "tlytools.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    try {
        tly::StartupTlyTools();
    } catch (const tly::TlyError& error) {
        std::fprintf(stderr, "tslymq: %s\n", error.what());
        return tly::kTslyMqFailed;
    }
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return tly::RunTslyMq(arguments, stdin, stdout, stderr);
}
