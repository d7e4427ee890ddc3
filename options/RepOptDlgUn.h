// The repository connection dialog: one repository connection's name, type
// and the values that type needs, stored under "Repository\<name>" of the
// settings tree when confirmed.
#pragma once

#include "CommandRunner.h"
#include "DefDlgUn.h"
#include "FormStorage.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tly {
class DbConnection;
class SettingsStore;
}  // namespace tly

namespace tly::desktop {
class FileEdit;
class RadioGroup;
}  // namespace tly::desktop

namespace tly::options {

using desktop::kOdbcManagerCommandPath;

// The filter of the database file's browse dialog.
inline const QString kAccessFileFilter =
    QStringLiteral("MS Access Databases (*.mdb)|*.mdb|All files (*)|*");

// The database types of the type list, in order.
QStringList RepositoryTypes();

// The list of servers, TNS aliases or ODBC data sources by kind ("SQL
// SERVER", "ORACLE", "ODBC"); failures of the lookups leave it short or empty.
QStringList FillServerList(const QString& kind);

class TRepOptDlg : public desktop::TDefDlgFrm {
    Q_OBJECT

  public:
    // `ars`: the options dialog's settings storage. `name`: the connection to
    // edit (its field disabled when `nameFixed`), empty for a new one.
    TRepOptDlg(SettingsStore* ars, const QString& name, bool nameFixed, QWidget* parent = nullptr);
    ~TRepOptDlg() override;

    QLineEdit* EdtName;
    QComboBox* cbDbType;
    QLabel* Label17;
    desktop::FileEdit* feAccess;
    QComboBox* cbTdServer;
    QComboBox* DatabaseEd;
    QLabel* UserLbl;
    QLineEdit* tdUserEdt;
    QLabel* PasswordLbl;
    QLineEdit* tdPasswordEdt;
    QLabel* ConLbl;
    QPlainTextEdit* mOleDbConnection;
    QPushButton* TestBtn;
    QPushButton* btnBrowseDirectory;
    QPushButton* BuildBtn;
    QPushButton* odbcBtn;
    desktop::RadioGroup* rgOracle;

    void FormShow();
    void cbDbTypeChange();
    void DatabaseEdEnter();
    void TestBtnClick();
    void BuildBtnClick();
    void btnBrowseDirectoryClick();
    void odbcBtnClick();
    QString MakeConnectionString();
    void OKBtnClick() override;
    void CancelBtnClick() override;

    desktop::FormStorage& Storage() { return *JvFormStorage1; }

    // The editor behind "Build Connection" (replaced in tests).
    std::function<std::optional<QString>(QWidget*, const QString&)> RunConnectionEditor;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString KeyPathOf(const QString& name) const;
    void Connect(const QString& connectionString);

    SettingsStore* ars_;
    std::unique_ptr<desktop::FormStorage> JvFormStorage1;
    std::unique_ptr<DbConnection> adc;
    bool shown_ = false;
    QStringList odbcManagerCommand_;
};

}  // namespace tly::options
