/*
 * Reads groups of related settings through a SettingsReader and writes the list of global
 * variables through a SettingsWriter. The functions keep no state; they build the paths, choose
 * the defaults and leave lookup and type checks to the reader.
 */
#include "SettingsReaders.h"

#include "SettingsTree.h"

namespace tly {

using namespace settings;

RepositoryConnectionSettings ReadRepositoryValues(const SettingsReader& s,
                                                  const QString& repository) {
    RepositoryConnectionSettings r;
    r.Repository = repository;
    r.DBType = s.ReadString(RepositoryValuePath(repository, kDbType_Text));
    r.User = s.ReadString(RepositoryValuePath(repository, kUser_Text));
    r.Server = s.ReadString(RepositoryValuePath(repository, kTdServer_Text));
    r.Database = s.ReadString(RepositoryValuePath(repository, kDatabase_Text));
    r.Password = s.ReadString(RepositoryValuePath(repository, kRepoPassword_Text));
    r.Access = s.ReadString(RepositoryValuePath(repository, kAccess_Text));
    return r;
}

RepositoryConnectionSettings ReadRepositoryConnection(const SettingsReader& s) {
    const QString repository = s.ReadString(AppPropPath(kRepList_Text));
    // A missing value reads as 0 and so selects the OLE DB provider; any other number turns it
    // off.
    const bool useOracleOLEDB = s.ReadInteger(AppPropPath(kOracle_ItemIndex), 0) == 0;
    // No repository chosen: every value is empty (the key "\Repository"
    // itself is no repository).
    RepositoryConnectionSettings r;
    if (!repository.isEmpty()) {
        r = ReadRepositoryValues(s, repository);
    }
    // Set last, because the assignment above replaces the whole struct, this field included.
    r.UseOracleOLEDB = useOracleOLEDB;
    return r;
}

QStringList ReadOleDbConnectionLines(const SettingsReader& s, const QString& repository) {
    return s.ReadStringList(RepositoryValuePath(repository, kOleDbConnection_Lines));
}

QString ReadLogDir(const SettingsReader& s) {
    return s.ReadString(AppPropPath(kLogDir_Text));
}

bool ReadParallelExecution(const SettingsReader& s) {
    return s.ReadBoolean(AppPropPath(kUseThread_Checked), true);
}

std::vector<GlobalVariable> ReadGlobalVariables(const SettingsReader& s) {
    // The stored number is only an upper limit. With 1000 stored but only VN0 and VV2 present, the
    // count is 3, and entry 1 comes back with empty texts.
    const int count = s.IndexedEntryCount(QLatin1Char('\\') + kVariablesKey,
                                          {kVariableNamePrefix, kVariableValuePrefix},
                                          s.ReadInteger(QLatin1Char('\\') + kVariablesNumber, 0));
    std::vector<GlobalVariable> variables;
    for (int i = 0; i < count; ++i) {
        variables.push_back(
            {s.ReadString(VariableNamePath(i)), s.ReadString(VariableValuePath(i))});
    }
    return variables;
}

void WriteGlobalVariables(SettingsWriter& s, const std::vector<GlobalVariable>& variables) {
    s.WriteInteger(QLatin1Char('\\') + kVariablesNumber, static_cast<int>(variables.size()));
    for (std::size_t i = 0; i < variables.size(); ++i) {
        // Both texts are written even when empty: reading stops after the last index that has a
        // value, so a skipped empty entry at the end would be lost.
        s.WriteString(VariableNamePath(static_cast<int>(i)), variables[i].name);
        s.WriteString(VariableValuePath(static_cast<int>(i)), variables[i].value);
    }
}

}  // namespace tly
