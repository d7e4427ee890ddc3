// Prints the identity values that the start-up leaves, one per line, so that
// tests can run it under another file name or beside a reserved-word file.
#include "TlyError.h"
#include "tlytools.h"

#include <cstdio>

int main(int argc, char** argv) {
    try {
        tly::StartupTlyTools();
    } catch (const tly::TlyError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("ApplicationName=%s\n", qPrintable(tly::ApplicationName()));
    std::printf("ComputerName=%s\n", qPrintable(tly::ComputerName()));
    std::printf("ReservedWords=%lld\n", static_cast<long long>(tly::ReservedWords().size()));
    for (int i = 1; i < argc; ++i) {
        std::printf("IsReservedWord(%s)=%d\n", argv[i],
                    tly::IsReservedWord(QString::fromLocal8Bit(argv[i])) ? 1 : 0);
    }
    return 0;
}
