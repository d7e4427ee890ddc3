// Writing 100,000 rows of 2 cells (a number and a text) as .xlsx and reading
// them back, each beside writing and reading the same values as CSV through
// QSaveFile/QFile in the same run. The .xlsx write reports the process's peak
// resident memory after it ran (counter peak_rss_MiB).
#include "TableWriter.h"
#include "Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kRows = 100000;

// The process id follows the given name, extension included: "write.xlsx" in process 4711 becomes
// bench-workbook-write.xlsx-4711.
QString BenchFile(const char* name) {
    return QDir::tempPath() +
           QStringLiteral("/bench-workbook-%1-%2").arg(QLatin1String(name)).arg(getpid());
}

// Built on first use and then shared. The benchmarks call it before their timed loops, so building
// it isn't measured. The order of the cells, number then text, is what WriteCsv relies on.
const tly::workbook::Table& BenchTable() {
    static const tly::workbook::Table table = [] {
        tly::workbook::Table t;
        t.headers = {QStringLiteral("Amount"), QStringLiteral("Customer")};
        t.rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            // Row 5,001 holds 6251.25 and "customer 1": the numbers keep growing while the 5,000
            // texts repeat.
            t.rows.push_back({i * 1.25, QStringLiteral("customer %1").arg(i % 5000)});
        }
        return t;
    }();
    return table;
}

void WriteCsv(const QString& path, const tly::workbook::Table& table) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot open the CSV file");
    }
    QTextStream out(&file);
    out << table.headers.join(u',') << '\n';
    for (const auto& row : table.rows) {
        // std::get throws if a cell holds another type. The texts contain no comma or quote, so
        // they are written without quoting, and CsvRead can split a line at its first comma.
        out << std::get<double>(row[0]) << ',' << std::get<QString>(row[1]) << '\n';
    }
    // The stream has a buffer of its own; without this flush its last lines would be missing from
    // the file that commit saves.
    out.flush();
    // QSaveFile writes to a temporary file, and only commit puts it in place under the real name.
    if (!file.commit()) {
        throw std::runtime_error("cannot save the CSV file");
    }
}

// Linux gives ru_maxrss in KiB, hence the division. It is the peak since the process started and
// never falls, so work done before the call counts too; XlsxWrite is registered first, ahead of
// the other benchmarks.
double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void XlsxWrite(benchmark::State& state) {
    const auto& table = BenchTable();
    const QString path = BenchFile("write.xlsx");
    for (auto _ : state) {
        tly::workbook::WriteXlsxTable(path, table);
    }
    // An item is a cell: 200,000 for each iteration, the header row not counted.
    state.SetItemsProcessed(state.iterations() * kRows * 2);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    QFile::remove(path);
}

void CsvWrite(benchmark::State& state) {
    const auto& table = BenchTable();
    const QString path = BenchFile("write.csv");
    for (auto _ : state) {
        WriteCsv(path, table);
    }
    state.SetItemsProcessed(state.iterations() * kRows * 2);
    QFile::remove(path);
}

void XlsxRead(benchmark::State& state) {
    const QString path = BenchFile("read.xlsx");
    // The file is written before the loop, so only reading is timed.
    tly::workbook::WriteXlsxTable(path, BenchTable());
    for (auto _ : state) {
        const auto book = tly::workbook::Workbook::open(path);
        // The sheet has the header row on top of the data rows.
        if (book.sheet(0).rows != kRows + 1) {
            state.SkipWithError("wrong row count");
        }
        benchmark::DoNotOptimize(book.cell(0, kRows, 2));
    }
    state.SetItemsProcessed(state.iterations() * kRows * 2);
    QFile::remove(path);
}

void CsvRead(benchmark::State& state) {
    const QString path = BenchFile("read.csv");
    WriteCsv(path, BenchTable());
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the CSV file");
            break;
        }
        QTextStream in(&file);
        std::vector<std::pair<double, QString>> rows;
        // Drops the header line, so that the number of parsed rows can be compared with kRows.
        in.readLine();
        while (!in.atEnd()) {
            const QString line = in.readLine();
            const qsizetype comma = line.indexOf(u',');
            rows.emplace_back(line.left(comma).toDouble(), line.mid(comma + 1));
        }
        if (rows.size() != kRows) {
            state.SkipWithError("wrong row count");
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRows * 2);
    QFile::remove(path);
}

BENCHMARK(XlsxWrite)->Name("WorkbookWrite/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(CsvWrite)
    ->Name("WorkbookWrite/reference:CSV through QSaveFile")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(XlsxRead)->Name("WorkbookRead/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(CsvRead)->Name("WorkbookRead/reference:CSV through QFile")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
