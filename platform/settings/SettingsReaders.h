// The settings that the services and the console read at start-up, and the
// global-variables list, read from one snapshot of the settings tree.
#pragma once

#include "SettingsStore.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tly {

// The current repository connection as the services read it: the name in
// "\TAppPropDlgFrm\cbRepList_Text", the Oracle provider choice, and the six
// text values under "\Repository\<name>". Every text defaults to empty, and
// all are empty when no repository is chosen. A name that names no key of its
// own (".", "..", one holding "\") throws TlyError.
struct RepositoryConnectionSettings {
    QString Repository;
    bool UseOracleOLEDB = true;  // "\TAppPropDlgFrm\rgOracle_ItemIndex" is 0 (the default)
    QString DBType;
    QString User;
    QString Server;  // server, TNS name, ODBC data source or the whole OLE DB text
    QString Database;
    QString Password;  // as stored; never log it
    QString Access;    // database file of the file repository
};

RepositoryConnectionSettings ReadRepositoryConnection(const SettingsReader& settings);

// The six text values of one named repository (the same paths as above);
// throws TlyError for an invalid name (CheckRepositoryName), the empty one
// included.
RepositoryConnectionSettings ReadRepositoryValues(const SettingsReader& settings,
                                                  const QString& repository);

// "\Repository\<name>\mOleDbConnection_Lines": the OLE DB text as typed, one
// item per line; no items when absent.
QStringList ReadOleDbConnectionLines(const SettingsReader& settings, const QString& repository);

// "\TAppPropDlgFrm\LogDir_Text" as stored (no separator added, nothing
// expanded); empty when absent.
QString ReadLogDir(const SettingsReader& settings);

// "\TAppPropDlgFrm\cbUseThread_Checked" as the console reads it: default true.
bool ReadParallelExecution(const SettingsReader& settings);

// The global variables: "TAppPropDlgFrm\Variables_Number" = N and the texts
// VN<i>/VV<i> under "TAppPropDlgFrm\Variables" for i < N. Writing N entries
// leaves the VN/VV values of a longer earlier list in place; reading ignores
// every index from N on, and stops after the last index that has a VN or VV.
struct GlobalVariable {
    QString name;
    QString value;
    bool operator==(const GlobalVariable&) const = default;
};
std::vector<GlobalVariable> ReadGlobalVariables(const SettingsReader& settings);
void WriteGlobalVariables(SettingsWriter& settings, const std::vector<GlobalVariable>& variables);

}  // namespace tly
