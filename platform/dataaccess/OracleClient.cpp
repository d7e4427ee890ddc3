/*
 * Finds the Oracle client's home folder in a registry-like key tree and reads the data-access
 * options from the settings. The search by hive loads the tree and passes its root to the search
 * by key, which probes the known keys through ReadText. There a missing key, a missing value and
 * an unsupported value type all come back as no text, which FindOracleHome turns into an empty
 * string.
 */
#include "OracleClient.h"

#include "ConnectionStrings.h"
#include "TlyError.h"

#include <QStringList>

namespace tly {

namespace {

// A text value of the key at `path` (backslash-separated from the machine
// root); nothing when the key or the value is missing.
std::optional<QString> ReadText(const HiveKey& machineRoot, const QString& path,
                                const QString& valueName, bool* keyFound = nullptr) {
    const HiveKey* key = machineRoot.FindPath(path.split(QLatin1Char('\\'), Qt::SkipEmptyParts));
    if (keyFound) {
        *keyFound = key != nullptr;
    }
    if (!key) {
        return std::nullopt;
    }
    const HiveValue* value = key->FindValue(valueName);
    if (!value) {
        return std::nullopt;
    }
    if (const QString* text = std::get_if<QString>(&value->data)) {
        return *text;
    }
    // A number serves as text too, so a LAST_HOME stored as the number 0 leads to the key HOME0.
    if (const std::uint32_t* number = std::get_if<std::uint32_t>(&value->data)) {
        return QString::number(*number);
    }
    return std::nullopt;
}

}  // namespace

QString FindOracleHome(const HiveKey& machineRoot) {
    const QString oracleHome = QStringLiteral("ORACLE_HOME");
    const QString lastHome = ReadText(machineRoot, QStringLiteral("Software\\ORACLE\\ALL_HOMES"),
                                      QStringLiteral("LAST_HOME"))
                                 .value_or(QString());
    if (!lastHome.isEmpty()) {
        // Once LAST_HOME has text, its key alone decides: without an ORACLE_HOME there the result
        // is empty, and the fixed keys are not tried.
        return ReadText(machineRoot, QStringLiteral("Software\\ORACLE\\HOME") + lastHome,
                        oracleHome)
            .value_or(QString());
    }
    bool keyFound = false;
    const std::optional<QString> tenG = ReadText(
        machineRoot, QStringLiteral("Software\\ORACLE\\KEY_OraDb10g_home1"), oracleHome, &keyFound);
    if (keyFound) {
        return tenG.value_or(QString());
    }
    return ReadText(machineRoot, QStringLiteral("Software\\ORACLE\\KEY_OraDb11g_home1"), oracleHome)
        .value_or(QString());
}

QString FindOracleHome(const SettingsHive& hive) {
    std::unique_ptr<HiveKey> tree;
    try {
        tree = hive.Load();
    } catch (const TlyError&) {
        return {};  // a hive that cannot be used holds no client
    }
    return FindOracleHome(*tree);
}

QString GetTnsNamesAliases(const SettingsHive& hive) {
    return GetTnsNamesAliasesOfHome(FindOracleHome(hive));
}

DataAccessOptions ReadDataAccessOptions(const SettingsReader& settings) {
    DataAccessOptions options;
    options.oracleDriver = settings.ReadString(kOracleOdbcDriverPath).trimmed();
    const int queryTimeout = settings.ReadInteger(kQueryTimeoutPath, kDefaultQueryTimeoutSeconds);
    options.queryTimeoutSeconds = queryTimeout >= 0 ? queryTimeout : kDefaultQueryTimeoutSeconds;
    return options;
}

QStringList TnsAliases(const QString& aliasText) {
    // Empty text still splits into one empty piece, so there is a last piece to remove in every
    // case. "A=B=" gives A and B, while "A=B" gives only A.
    QStringList aliases = aliasText.split(QLatin1Char('='));
    // The piece after the last "=" is not followed by one.
    aliases.removeLast();
    return aliases;
}

}  // namespace tly
