// Reading 1,000,000 rows of 5 short text columns from H2 in memory through
// the JDBC bridge (two JNI calls per row), beside the same query read by a
// small Java program in the same JVM and run.
#include "JDBCApi.h"
#include "SettingsStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kRows = 1000000;
const QString kUrl = QStringLiteral("jdbc:h2:mem:bench;DB_CLOSE_DELAY=-1");
const QString kQuery = QStringLiteral("SELECT A, B, C, D, E FROM R");

// The bridge's class path, in a hive of its own, before the JVM starts.
void UseBenchHive() {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("hklm.reg"));
    tly::SettingsStore(path).WriteString(
        QStringLiteral("\\JDBC\\ClassPath"),
        QStringLiteral(NORVALE_JDBC_JAR ":" JDBC_REFERENCE_JAR ":/usr/share/java/h2.jar"));
    qputenv("TESSALY_REGISTRY", path.toLocal8Bit());
}

// The bridge with the table filled once.
tly::jdbc::TJDBCApi& Bridge() {
    static std::unique_ptr<tly::jdbc::TJDBCApi> api = [] {
        UseBenchHive();
        auto made = std::make_unique<tly::jdbc::TJDBCApi>();
        made->Url = kUrl;
        if (!made->prepareSql(QStringLiteral("CREATE TABLE R AS SELECT CAST(X AS VARCHAR) AS A, "
                                             "CONCAT('b', MOD(X, 100)) AS B, 'ccc' AS C, "
                                             "CAST(MOD(X, 7) AS VARCHAR) AS D, 'e' AS E "
                                             "FROM SYSTEM_RANGE(1, %1)")
                                  .arg(kRows))) {
            throw std::runtime_error(made->GetLastError().toStdString());
        }
        made->finishFetch();
        return made;
    }();
    return *api;
}

void ReadOurs(benchmark::State& state) {
    auto& api = Bridge();
    for (auto _ : state) {
        if (!api.prepareSql(kQuery)) {
            state.SkipWithError(api.GetLastError().toStdString().c_str());
            return;
        }
        int rows = 0;
        while (api.fetchData()) {
            benchmark::DoNotOptimize(api.getData());
            ++rows;
        }
        api.finishFetch();
        if (rows != kRows) {
            state.SkipWithError("wrong row count");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void ReadJavaReference(benchmark::State& state) {
    auto& api = Bridge();
    (void)api;
    const tly::jdbc::JavaClass reference(tly::jdbc::JavaRuntime::Default(), QStringLiteral("JdbcReadReference"));
    const tly::jdbc::JavaStaticMethod readAll(reference, "readAll", "(Ljava/lang/String;Ljava/lang/String;)I");
    for (auto _ : state) {
        if (readAll.CallInt({kUrl, kQuery}) != kRows) {
            state.SkipWithError("wrong row count");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(ReadOurs)->Name("JdbcRead/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadJavaReference)->Name("JdbcRead/reference:Java program")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
