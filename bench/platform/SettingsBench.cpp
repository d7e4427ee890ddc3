// Figure for the settings hive:
//   SettingsRead: the start-up reads of a service (the current repository's
//   connection values and the log folder, 9 values) from a fresh snapshot of
//   a hive holding the options dialog's values and three repositories,
//   against the same values read with a QSettings INI file. QSettings keeps
//   the parsed file in a per-process cache and parses it again only when it
//   changes; our snapshot reads and parses the file every time.
#include "SettingsReaders.h"
#include "SettingsTree.h"

#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace tly::settings;

constexpr int kValuesPerRead = 9;

struct Fixture {
    QTemporaryDir dir;
    QString hive = dir.filePath("hklm.reg");
    QString ini = dir.filePath("settings.ini");

    Fixture() {
        tly::SettingsStore store(hive, kSettingsRoot);
        QSettings reference(ini, QSettings::IniFormat);
        store.Batch([&](tly::SettingsWriter& w) {
            for (const SettingDef& def : GeneralSettings()) {
                if (def.kind == SettingKind::Integer) {
                    w.WriteInteger(AppPropPath(def.name), def.defaultValue.toInt());
                } else if (def.kind == SettingKind::Number) {
                    w.WriteFloat(AppPropPath(def.name), def.defaultValue.toDouble());
                } else if (def.kind == SettingKind::List) {
                    w.WriteStringList(AppPropPath(def.name), def.defaultValue.toStringList());
                } else {
                    w.WriteString(AppPropPath(def.name), def.defaultValue.toString());
                }
                reference.setValue(kAppPropKey + "/" + def.name, def.defaultValue);
            }
            w.WriteString(AppPropPath(kRepList_Text), "Repo1");
            reference.setValue(kAppPropKey + "/" + kRepList_Text, "Repo1");
            for (int r = 0; r < 3; ++r) {
                const QString name = QStringLiteral("Repo%1").arg(r);
                for (const SettingDef& def : RepositorySettingDefs()) {
                    if (def.kind == SettingKind::Text) {
                        const QString text = name + "-" + def.name;
                        w.WriteString(RepositoryValuePath(name, def.name), text);
                        reference.setValue(kRepositoryKey + "/" + name + "/" + def.name, text);
                    }
                }
            }
        });
        reference.sync();
    }
};

void SettingsReadOurs(benchmark::State& state) {
    Fixture f;
    tly::SettingsStore store(f.hive, kSettingsRoot);
    for (auto _ : state) {
        const auto snapshot = store.Read();
        benchmark::DoNotOptimize(tly::ReadRepositoryConnection(*snapshot));
        benchmark::DoNotOptimize(tly::ReadLogDir(*snapshot));
    }
    state.SetItemsProcessed(state.iterations() * kValuesPerRead);
}

void SettingsReadReference(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        QSettings s(f.ini, QSettings::IniFormat);
        const QString repo = s.value(kAppPropKey + "/" + kRepList_Text).toString();
        benchmark::DoNotOptimize(s.value(kAppPropKey + "/" + kOracle_ItemIndex, 0).toInt());
        for (const QString& name : {kDbType_Text, kUser_Text, kTdServer_Text, kDatabase_Text,
                                    kRepoPassword_Text, kAccess_Text}) {
            benchmark::DoNotOptimize(s.value(kRepositoryKey + "/" + repo + "/" + name).toString());
        }
        benchmark::DoNotOptimize(s.value(kAppPropKey + "/" + kLogDir_Text).toString());
    }
    state.SetItemsProcessed(state.iterations() * kValuesPerRead);
}

BENCHMARK(SettingsReadOurs)->Name("SettingsRead/ours");
BENCHMARK(SettingsReadReference)->Name("SettingsRead/reference:QSettings INI file");

}  // namespace

BENCHMARK_MAIN();
