// Figures for the script functions, each beside a reference doing the same
// or the least possible work in the same run:
//   UpperCaseCall: TLY.UpperCase called through the adapter (name lookup,
//                  argument check, value conversion) against the same C++
//                  routine called directly;
//   DeleteSpaces, Replace, KeepCharacters on 10 MB of text against a plain
//                  copy of that text (they are single passes, so the ratio
//                  stays put as the text grows).
#include "ScriptFunctions.h"
#include "jvInterpreter_tly.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using tly::ScriptValue;

const tly::TJvInterpreterAdapter& Adapter() {
    static const tly::TJvInterpreterAdapter& adapter = []() -> const tly::TJvInterpreterAdapter& {
        tly::StartupScriptFunctions();
        return tly::GlobalJvInterpreterAdapter();
    }();
    return adapter;
}

const QString& ShortText() {
    static const QString text = QStringLiteral("Customer name, Straße 12 - order");
    return text;
}

// Words of letters and digits with runs of one to three spaces between them.
const QString& LargeText() {
    static const QString text = [] {
        constexpr qsizetype kUnits = 5 * 1024 * 1024;  // 10 MB of UTF-16
        std::mt19937 random(11);
        QString t;
        t.reserve(kUnits);
        while (t.size() < kUnits) {
            const int word = 1 + static_cast<int>(random() % 9);
            for (int i = 0; i < word; ++i) {
                t.append(QChar(u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEF"[random() % 42]));
            }
            t.append(QString(1 + static_cast<int>(random() % 3), QLatin1Char(' ')));
        }
        t.truncate(kUnits);
        return t;
    }();
    return text;
}

void UpperCaseCallOurs(benchmark::State& state) {
    const auto& adapter = Adapter();
    const QString name = QStringLiteral("TLY.UpperCase");
    for (auto _ : state) {
        benchmark::DoNotOptimize(adapter.Call(name, {ScriptValue::Text(ShortText())}));
    }
    state.SetItemsProcessed(state.iterations());
}

void UpperCaseCallReference(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tly::script::UpperCase(ShortText()));
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename F>
void LargeTextRun(benchmark::State& state, F work) {
    const QString& text = LargeText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(work(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void DeleteSpacesOurs(benchmark::State& state) {
    LargeTextRun(state, [](const QString& t) { return tly::script::DeleteSpaces(t); });
}
void ReplaceOurs(benchmark::State& state) {
    LargeTextRun(state, [](const QString& t) {
        return tly::script::Replace(t, QStringLiteral("  "), QStringLiteral("_-_"));
    });
}
void KeepCharactersOurs(benchmark::State& state) {
    LargeTextRun(state, [](const QString& t) {
        return tly::script::KeepCharacters(t, QStringLiteral("abcdef0123 "));
    });
}
void PlainCopy(benchmark::State& state) {
    LargeTextRun(state, [](const QString& t) { return QString(t.constData(), t.size()); });
}

}  // namespace

BENCHMARK(UpperCaseCallOurs)->Name("UpperCaseCall/ours");
BENCHMARK(UpperCaseCallReference)->Name("UpperCaseCall/reference:direct C++ call");
BENCHMARK(DeleteSpacesOurs)->Name("DeleteSpaces 10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PlainCopy)->Name("DeleteSpaces 10MB/reference:plain copy")->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceOurs)->Name("Replace 10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PlainCopy)->Name("Replace 10MB/reference:plain copy")->Unit(benchmark::kMillisecond);
BENCHMARK(KeepCharactersOurs)->Name("KeepCharacters 10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PlainCopy)
    ->Name("KeepCharacters 10MB/reference:plain copy")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
