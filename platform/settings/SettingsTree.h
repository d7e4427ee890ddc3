// The layout of the suite's settings tree, in one place: the root, the keys,
// the value names with their kinds and defaults, and the paths that readers
// build. Paths are relative to the settings root (SettingsStore.h).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace tly::settings {

// Roots
inline const QString kSettingsRoot = QStringLiteral("SOFTWARE\\Norvale Systems\\Tessaly Pro");
// The maker's key, parent of the settings root; "..\ee" from the root.
inline const QString kMakerKey = QStringLiteral("SOFTWARE\\Norvale Systems");
inline const QString kExpressionEditorKey = QStringLiteral("ee");

// Keys below the root
inline const QString kAppPropKey = QStringLiteral("TAppPropDlgFrm");
inline const QString kRepositoryKey = QStringLiteral("Repository");
inline const QString kVariablesKey = QStringLiteral("TAppPropDlgFrm\\Variables");

// Values that every stored dialog writes beside its own
inline const QString kFormVersion = QStringLiteral("FormVersion");
inline const QString kShowCmd = QStringLiteral("ShowCmd");
inline const QString kFlags = QStringLiteral("Flags");
inline const QString kPixelsPerInch = QStringLiteral("PixelsPerInch");
inline const QString kMinMaxPos = QStringLiteral("MinMaxPos");
inline const QString kNormPos = QStringLiteral("NormPos");
inline const QString kActiveControl = QStringLiteral("ActiveControl");

// Lists: a subkey of the value's name with these values
inline const QString kListCount = QStringLiteral("Count");
inline const QString kListItemPrefix = QStringLiteral("Item");

// Global variables: "TAppPropDlgFrm\Variables_Number" = N, and under the key
// "TAppPropDlgFrm\Variables" the texts VN<i> (name) and VV<i> (value).
inline const QString kVariablesNumber = QStringLiteral("TAppPropDlgFrm\\Variables_Number");
inline const QString kVariableNamePrefix = QStringLiteral("VN");
inline const QString kVariableValuePrefix = QStringLiteral("VV");

// General values under "TAppPropDlgFrm" (those that readers in the suite use)
inline const QString kRepList_Text = QStringLiteral("cbRepList_Text");
inline const QString kRepList_Items = QStringLiteral("cbRepList_Items");
inline const QString kPassword_Text = QStringLiteral("tdPasswordEdt_Text");
inline const QString kOracle_ItemIndex = QStringLiteral("rgOracle_ItemIndex");
inline const QString kLogDir_Text = QStringLiteral("LogDir_Text");
inline const QString kUseThread_Checked = QStringLiteral("cbUseThread_Checked");
inline const QString kSMTPPort_Value = QStringLiteral("SMTPPort_Value");
inline const QString kApplicationType_ItemIndex = QStringLiteral("rgApplicationType_ItemIndex");

// Values under "Repository\<name>"
inline const QString kDbType_Text = QStringLiteral("cbDbType_Text");
inline const QString kTdServer_Text = QStringLiteral("cbTdServer_Text");
inline const QString kDatabase_Text = QStringLiteral("DatabaseEd_Text");
inline const QString kAccess_Text = QStringLiteral("feAccess_Text");
inline const QString kUser_Text = QStringLiteral("tdUserEdt_Text");
inline const QString kRepoPassword_Text = QStringLiteral("tdPasswordEdt_Text");
inline const QString kOleDbConnection_Lines = QStringLiteral("mOleDbConnection_Lines");

// Database types that the repository values name
inline const QString kDbTypeAccess = QStringLiteral("MS Access");
inline const QString kDbTypeSqlServer = QStringLiteral("MS Sql Server");
inline const QString kDbTypeOracle = QStringLiteral("Oracle");
inline const QString kDbTypeInterbase = QStringLiteral("Interbase");
inline const QString kDbTypeMySql = QStringLiteral("MySql");
inline const QString kDbTypePostgreSQL = QStringLiteral("PostgreSQL");
inline const QString kDbTypeODBC = QStringLiteral("ODBC Connection");
inline const QString kDbTypeOLEDB = QStringLiteral("OLEDB");

// The example address that stands as the default of the e-mail addresses.
inline const QString kPlaceholderAddress = QStringLiteral("user@example.com");
inline const QString kDefaultSenderName = QStringLiteral("Orrin Pipeline Processor User");

enum class SettingKind { Text, Boolean, Integer, Number, List };

// One value of a stored dialog with the value its program writes when the
// user changed nothing: QString for texts, bool for Booleans, int for
// integers, double for numbers, QStringList for lists.
struct SettingDef {
    QString name;
    SettingKind kind;
    QVariant defaultValue;
};

// The 39 values of "TAppPropDlgFrm" that the options dialog writes together.
const std::vector<SettingDef>& GeneralSettings();
// The seven values of a repository key that the repository dialog writes.
const std::vector<SettingDef>& RepositorySettingDefs();
// The definition of one of the above by name (ignoring case); nullptr when none.
const SettingDef* FindGeneralSetting(const QString& name);

// A repository name names one key below "\Repository": it may not be empty,
// hold "\" or be "." or "..". IsValidRepositoryName tells; the check throws
// TlyError naming the fault.
bool IsValidRepositoryName(const QString& repository);
void CheckRepositoryName(const QString& repository);

// Paths from the settings root. The repository paths check the name first.
QString AppPropPath(const QString& valueName);         // "\TAppPropDlgFrm\<v>"
QString RepositoryKeyPath(const QString& repository);  // "\Repository\<name>"
QString RepositoryValuePath(const QString& repository, const QString& valueName);
QString VariableNamePath(int index);                     // "...\Variables\VN<i>"
QString VariableValuePath(int index);                    // "...\Variables\VV<i>"
QString ExpressionEditorPath(const QString& valueName);  // "..\ee\<v>"

}  // namespace tly::settings
