// Reading a query page of 2,000 records (the largest page the web services
// send) with the JSON reader of the web connectors, beside nlohmann's own
// ordered DOM parse of the same bytes in the same run.
#include "JsonValue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QByteArray>

namespace {

QByteArray QueryPage() {
    QByteArray page = R"({"totalSize":2000,"done":true,"records":[)";
    for (int i = 0; i < 2000; ++i) {
        if (i > 0) {
            page += ',';
        }
        const QByteArray n = QByteArray::number(i);
        page +=
            R"({"attributes":{"type":"Account","url":"/services/data/v38.0/sobjects/Account/001)" +
            n + R"("},"Id":"0015g00000)" + n + R"(AAA","Name":"Customer \")" + n +
            R"(\" caf\u00e9","AnnualRevenue":123456789012345678,"Rate":0.125,"Active":true,)"
            R"("Description":null,"Owner":{"attributes":{"type":"User"},"Name":"Ann )" +
            n + R"("},"BillingAddress":{"city":"Paris","street":"1 Rue )" + n + R"("}})";
    }
    page += "]}";
    return page;
}

void ReadQueryPage_ours(benchmark::State& state) {
    const QByteArray page = QueryPage();
    for (auto _ : state) {
        tly::TJsonValue value = tly::TJsonValue::Parse(page, QStringLiteral("page"));
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(ReadQueryPage_ours)->Name("json_query_page_2000_records/ours");

void ReadQueryPage_reference(benchmark::State& state) {
    const QByteArray page = QueryPage();
    for (auto _ : state) {
        nlohmann::ordered_json value =
            nlohmann::ordered_json::parse(page.constBegin(), page.constEnd());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(ReadQueryPage_reference)
    ->Name("json_query_page_2000_records/reference:nlohmann ordered_json");

}  // namespace

BENCHMARK_MAIN();
