// Figures for the text helpers, each beside a reference doing the same work:
//   DateParse: FormatStrToTimeStamp against QDateTime::fromString;
//   Escape:    EscapeSpecialChars against a plain copy of the same text.
#include "tlytools.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<QString> DateTexts() {
    std::vector<QString> texts;
    std::mt19937 random(7);
    for (int i = 0; i < 4096; ++i) {
        const QDateTime t(QDate(1990 + random() % 40, 1 + random() % 12, 1 + random() % 28),
                          QTime(random() % 24, random() % 60, random() % 60, random() % 1000));
        texts.push_back(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }
    return texts;
}

void StartTools() {
    static bool started = false;
    if (!started) {
        tly::StartupOptions options;
        options.programPath = QStringLiteral("/nonexistent/bench");
        tly::StartupTlyTools(options);
        started = true;
    }
}

void DateParseOurs(benchmark::State& state) {
    StartTools();
    const auto texts = DateTexts();
    const QString format = QStringLiteral("YYYY-MM-DD HH:NN:SS.FFF");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tly::FormatStrToTimeStamp(texts[i++ % texts.size()], format));
    }
    state.SetItemsProcessed(state.iterations());
}

void DateParseReference(benchmark::State& state) {
    const auto texts = DateTexts();
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QDateTime::fromString(texts[i++ % texts.size()], format));
    }
    state.SetItemsProcessed(state.iterations());
}

// A parameter-like text: mostly plain, with commas, backslashes and line
// breaks now and then, as file names and URLs in run parameters are.
QString EscapeText() {
    QString text;
    std::mt19937 random(11);
    for (int i = 0; i < 64 * 1024; ++i) {
        const int r = random() % 64;
        text.append(r == 0 ? QChar(',') : r == 1 ? QChar('\\') : r == 2 ? QChar('\n')
                                                                        : QChar(u'a' + r % 26));
    }
    return text;
}

void EscapeOurs(benchmark::State& state) {
    const QString text = EscapeText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tly::EscapeSpecialChars(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void EscapeReference(benchmark::State& state) {
    const QString text = EscapeText();
    for (auto _ : state) {
        QString copy(text.constData(), text.size());  // a deep copy of the same text
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

BENCHMARK(DateParseOurs)->Name("DateParse/ours");
BENCHMARK(DateParseReference)->Name("DateParse/reference:QDateTime::fromString");
BENCHMARK(EscapeOurs)->Name("Escape/ours");
BENCHMARK(EscapeReference)->Name("Escape/reference:plain copy");

}  // namespace

BENCHMARK_MAIN();
