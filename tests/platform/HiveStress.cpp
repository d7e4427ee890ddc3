// Helper of the hive tests, run as separate processes:
//   write <hive> <prefix> <count>  writes <count> values <prefix><i> = "<prefix>-<i>",
//                                  each in its own batch;
//   read <hive> <stopfile>         loads the hive again and again until
//                                  <stopfile> exists and prints
//                                  "reads=<n> errors=<n> shrank=<n>": errors
//                                  counts loads that failed, shrank counts
//                                  loads that held fewer values than before;
//   fail-write <hive>              tries one write with the file-size limit
//                                  set to the hive's size, so that writing
//                                  the new file fails; exit 3 when it failed.
#include "SettingsHive.h"
#include "SettingsStore.h"
#include "TlyError.h"

#include <QFileInfo>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

namespace {
const QString kKey = QStringLiteral("SOFTWARE\\Stress");

int Write(const QString& hive, const QString& prefix, int count) {
    tly::SettingsStore store(hive, kKey);
    for (int i = 0; i < count; ++i) {
        store.WriteString(prefix + QString::number(i),
                          prefix + QLatin1Char('-') + QString::number(i));
    }
    return 0;
}

int Read(const QString& hive, const QString& stopFile) {
    tly::SettingsHive file(hive);
    long reads = 0, errors = 0, shrank = 0;
    qsizetype last = 0;
    while (!QFileInfo::exists(stopFile)) {
        try {
            const auto root = file.Load();
            const tly::HiveKey* key =
                root->FindPath({QStringLiteral("SOFTWARE"), QStringLiteral("Stress")});
            const qsizetype count =
                key == nullptr ? 0 : static_cast<qsizetype>(key->Values().size());
            if (count < last) {
                ++shrank;
            }
            last = count;
            ++reads;
        } catch (const tly::TlyError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ++errors;
        }
    }
    std::printf("reads=%ld errors=%ld shrank=%ld\n", reads, errors, shrank);
    return 0;
}

int FailWrite(const QString& hive) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(QFileInfo(hive).size()),
                       static_cast<rlim_t>(QFileInfo(hive).size())};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        tly::SettingsStore(hive, kKey)
            .WriteString(QStringLiteral("Big"), QString(4096, QLatin1Char('x')));
    } catch (const tly::TlyError& e) {
        std::printf("%s\n", e.what());
        return 3;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("write") && argc == 5) {
        return Write(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     atoi(argv[4]));
    }
    if (mode == QLatin1String("read") && argc == 4) {
        return Read(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (mode == QLatin1String("fail-write") && argc == 3) {
        return FailWrite(QString::fromLocal8Bit(argv[2]));
    }
    std::fprintf(stderr, "usage: tessaly_hive_stress write|read|fail-write ...\n");
    return 2;
}
