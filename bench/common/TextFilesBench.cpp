// Figures for the file digests and the text-file reader on one 1 GiB text
// file: SHA256OfFile, CRC32OfFile and TtlyFileReader (UTF-8, CR+LF) reading
// every line, with zlib's crc32 over the same 61,440-byte reads as the
// in-process reference of FileCRC32. bench/scripts/textfiles makes the file
// (with --write-text-file), runs this program on it through
// TESSALY_BENCH_TEXT_FILE and adds the outside references, sha256sum and
// `wc -l`, timed on the same file; it removes the file afterwards. Run alone,
// the program makes its own file in a temporary folder and removes it at exit.
#include "TlyFileReader.h"
#include "tlyToolsCRC.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr qint64 kFileSize = qint64(1) << 30;

// Writes the text file: lines of 20 to 140 characters, mostly ASCII with
// some accented letters, ended by CR LF, as run logs are. Returns its size,
// -1 when it cannot be written.
qint64 WriteTextFile(const QString& path) {
    QByteArray block;
    std::mt19937 random(42);
    const char* words[] = {"step",  "finished", "rows", "ügyfél", "read", "written",
                           "table", "données",  "in",   "ms",     "OK"};
    while (block.size() < (1 << 20)) {
        QByteArray line = "2026-01-01 12:00:00\t";
        const int target = 20 + static_cast<int>(random() % 120);
        while (line.size() < target) {
            line += words[random() % std::size(words)];
            line += ' ';
        }
        block += line + "\r\n";
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return -1;
    }
    qint64 written = 0;
    while (written + block.size() <= kFileSize) {
        if (file.write(block) != block.size()) {
            return -1;
        }
        written += block.size();
    }
    return written;
}

// The file the figures read: the one named by TESSALY_BENCH_TEXT_FILE, else
// one made in a temporary folder that goes away at exit.
class BenchFile {
  public:
    BenchFile() {
        if (qEnvironmentVariableIsSet("TESSALY_BENCH_TEXT_FILE")) {
            path_ = qEnvironmentVariable("TESSALY_BENCH_TEXT_FILE");
        } else {
            dir_.emplace();
            path_ = dir_->filePath(QStringLiteral("bench.txt"));
            WriteTextFile(path_);
        }
        // Size and line count, outside the timed parts.
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        size_ = file.size();
        std::vector<char> block(1 << 20);
        qint64 count = 0;
        while ((count = file.read(block.data(), qint64(block.size()))) > 0) {
            const char* end = block.data() + count;
            for (const char* p = block.data();
                 (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr;
                 ++p) {
                ++lines_;
            }
        }
    }
    const QString& Path() const { return path_; }
    qint64 Size() const { return size_; }
    qint64 Lines() const { return lines_; }

    static const BenchFile& Get() {
        static const BenchFile file;  // made on first use
        return file;
    }

  private:
    std::optional<QTemporaryDir> dir_;
    QString path_;
    qint64 size_ = 0;
    qint64 lines_ = 0;
};

void FileSHA256Ours(benchmark::State& state) {
    const BenchFile& file = BenchFile::Get();
    for (auto _ : state) {
        if (tly::SHA256OfFile(file.Path(), 0).size() != 64) {
            state.SkipWithError("no digest");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.Size());
}

void FileCRC32Ours(benchmark::State& state) {
    const BenchFile& file = BenchFile::Get();
    for (auto _ : state) {
        if (tly::CRC32OfFile(file.Path(), 0).size() != 8) {
            state.SkipWithError("no checksum");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.Size());
}

void FileCRC32Reference(benchmark::State& state) {
    const BenchFile& file = BenchFile::Get();
    std::vector<unsigned char> block(61440);
    for (auto _ : state) {
        const int fd = ::open(file.Path().toLocal8Bit().constData(), O_RDONLY);
        uLong crc = crc32_z(0, nullptr, 0);
        ssize_t count = 0;
        while ((count = ::read(fd, block.data(), block.size())) > 0) {
            crc = crc32_z(crc, block.data(), static_cast<size_t>(count));
        }
        ::close(fd);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * file.Size());
}

void ReadLinesOurs(benchmark::State& state) {
    const BenchFile& file = BenchFile::Get();
    for (auto _ : state) {
        tly::TtlyFileReader reader(file.Path(), 1 << 20);
        reader.Encoding = tly::TTlyFileEncoding::ftUTF8;
        reader.SetLineTerminator(QStringLiteral("{CR}+{LF}"));
        reader.StartReading();
        qint64 lines = 0;
        while (!reader.EndOfData()) {
            benchmark::DoNotOptimize(reader.ReadLine());
            ++lines;
        }
        if (lines != file.Lines()) {
            state.SkipWithError("wrong line count");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.Size());
}

}  // namespace

BENCHMARK(FileSHA256Ours)->Name("FileSHA256/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FileCRC32Ours)->Name("FileCRC32/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FileCRC32Reference)
    ->Name("FileCRC32/reference:zlib crc32")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLinesOurs)->Name("ReadLines/ours")->Unit(benchmark::kMillisecond);

// --write-text-file=PATH writes the benchmark's text file and exits.
int main(int argc, char** argv) {
    constexpr const char* kWrite = "--write-text-file=";
    if (argc == 2 && std::strncmp(argv[1], kWrite, std::strlen(kWrite)) == 0) {
        if (WriteTextFile(QString::fromLocal8Bit(argv[1] + std::strlen(kWrite))) < 0) {
            std::fprintf(stderr, "cannot write the text file\n");
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
