// Throughput of the QVX writer and reader, 1,000,000 records of 10 dual
// columns (4 numbers, 2 dates, 4 texts), each beside a plain buffered QFile
// copy of the same file's bytes in the same run.
#include "QvxLib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kRecords = 1000000;
constexpr int kColumns = 10;

// The process id ends the name, so two runs at once don't write over each other's files: "copy" in
// process 4711 gives bench-qvx-copy-4711 in the temporary folder. Only the name is made here;
// whoever writes the file removes it.
QString BenchFile(const char* name) {
    return QDir::tempPath() +
           QStringLiteral("/bench-qvx-%1-%2").arg(QLatin1String(name)).arg(getpid());
}

// Columns 0 to 3 are numbers, 4 and 5 dates, 6 to 9 texts. ValuePool and WriteTable both ask here,
// so the type declared for a field agrees with the values assigned to it.
tly::TTlyFieldType ColumnType(int column) {
    return column < 4   ? tly::TTlyFieldType::tftFloat
           : column < 6 ? tly::TTlyFieldType::tftDate
                        : tly::TTlyFieldType::tftString;
}

// 1,024 rows of values that the records cycle through.
std::vector<std::vector<QVariant>> ValuePool() {
    std::vector<std::vector<QVariant>> pool(1024);
    // The fixed seed gives the same pool on each call, so the table that is read and copied holds
    // the same values as the one WriteOurs writes.
    std::mt19937 random(5);
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0));
    for (auto& row : pool) {
        for (int column = 0; column < kColumns; ++column) {
            const tly::TTlyFieldType type = ColumnType(column);
            if (type == tly::TTlyFieldType::tftFloat) {
                row.emplace_back(static_cast<double>(random() % 1000000) / 100.0);
            } else if (type == tly::TTlyFieldType::tftDate) {
                // The offset stays below 157,680,000 seconds, that is 1,825 days after the start.
                row.emplace_back(start.addSecs(random() % (5 * 365 * 86400)));
            } else {
                row.emplace_back(QStringLiteral("customer %1 / region %2")
                                     .arg(random() % 100000)
                                     .arg(random() % 50));
            }
        }
    }
    return pool;
}

// The fields are named and typed before WriteHeader, the records follow it, and FinishWriting
// comes last. WriteOurs times this whole sequence.
void WriteTable(const QString& path, const std::vector<std::vector<QVariant>>& pool) {
    tly::TQVXFile qvx;
    qvx.FileName = path;
    qvx.TableName = QStringLiteral("Bench");
    qvx.SetNumberOfFields(kColumns);
    for (int column = 0; column < kColumns; ++column) {
        qvx.Fields[column].FieldName = QStringLiteral("C%1").arg(column);
        qvx.Fields[column].ValFieldType = ColumnType(column);
    }
    qvx.SetDualType(true);
    qvx.WriteHeader();
    for (int record = 0; record < kRecords; ++record) {
        // Record 1,024 takes row 0 again. A million records make 976 full turns and 576 rows more,
        // so values repeat but no time goes into making them.
        const auto& row = pool[static_cast<size_t>(record) % pool.size()];
        for (int column = 0; column < kColumns; ++column) {
            qvx.AssignFieldValue(column, row[static_cast<size_t>(column)]);
        }
        qvx.WriteRecord();
    }
    qvx.FinishWriting();
}

// The written table that the read and copy figures use, made once per run.
QString tableFile;

// Callers fetch the path before their timed loop, so making the table isn't measured. A non-empty
// name also tells main that there is a file to remove.
const QString& TableFile() {
    if (tableFile.isEmpty()) {
        tableFile = BenchFile("table");
        WriteTable(tableFile, ValuePool());
    }
    return tableFile;
}

// Both files close when the function returns, so flushing the last buffered bytes counts in the
// caller's timing.
void CopyFile(const QString& from, const QString& to) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot open the benchmark files");
    }
    char buffer[64 * 1024];
    for (qint64 n; (n = in.read(buffer, sizeof buffer)) > 0;) {
        out.write(buffer, n);
    }
}

void WriteOurs(benchmark::State& state) {
    const auto pool = ValuePool();
    const QString path = BenchFile("write");
    for (auto _ : state) {
        WriteTable(path, pool);
    }
    // The size can be taken only after the loop has written the file, and before the file is
    // removed.
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
    QFile::remove(path);
}

void ReadOurs(benchmark::State& state) {
    const QString& path = TableFile();
    for (auto _ : state) {
        tly::TQVXFile qvx;
        qvx.FileName = path;
        qvx.ReadHeader();
        tly::TTrValues row;
        int records = 0;
        // The same row object takes each record, so its storage can be reused from one record to
        // the next.
        while (qvx.ReadRecord(row)) {
            ++records;
        }
        if (records != kRecords) {
            state.SkipWithError("wrong record count");
        }
        benchmark::DoNotOptimize(row);
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

void CopyReference(benchmark::State& state) {
    const QString& path = TableFile();
    const QString copy = BenchFile("copy");
    for (auto _ : state) {
        CopyFile(path, copy);
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
    QFile::remove(copy);
}

BENCHMARK(WriteOurs)->Name("QvxWrite/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(CopyReference)
    ->Name("QvxWrite/reference:buffered QFile copy")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOurs)->Name("QvxRead/ours")->Unit(benchmark::kMillisecond);
// The copy is registered a second time under the read figure's name, so that reading too has a
// reference measured in the same run.
BENCHMARK(CopyReference)
    ->Name("QvxRead/reference:buffered QFile copy")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The table outlives the single benchmarks, so it goes only after they have run. The name is
    // still empty when a filter left out both the read and the copy.
    if (!tableFile.isEmpty()) {
        QFile::remove(tableFile);
    }
    return 0;
}
