// The repository connection dialog in offscreen Qt: the visibility table of
// the eight types with their lists, names refused and stored, the OLE DB
// text, the connection test against a real PostgreSQL and an SQLite file,
// the provider of Oracle, the editor and the buttons.
#include "AppPropDlgUn.h"
#include "ConnectionEditorDlg.h"
#include "FileEdit.h"
#include "GuiTesting.h"
#include "OptionsProgram.h"
#include "OptionsTestSupport.h"
#include "RadioGroup.h"
#include "RepOptDlgUn.h"
#include "SafeErrorText.h"
#include "TestDatabases.h"
#include "tlytools.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace tly::options {
namespace {

using namespace settings;
using testing::OptionsFixture;

// Drives the repository dialog with simulated input and checks its widgets, the recorded message
// boxes and the stored settings. A test usually opens the dialog, chooses a type, fills fields,
// clicks or presses a key, and flushes before it looks at the outcome. The store works on the same
// hive as the dialog, so tests can seed values before opening and read them back afterwards. The
// guarded pointer turns null once the dialog is destroyed, which is how tests tell a finished
// dialog from one that stayed open. Choosing a type and listing the servers need an open dialog,
// as both use the pointer unchecked.
class OptionsRepositoryDialogTest : public OptionsFixture {
  protected:
    OptionsRepositoryDialogTest() : ars_(HivePath(), kSettingsRoot) {}

    // Without arguments this opens the dialog for a new repository; a name loads that repository,
    // and fixed locks the name field. Close the previous dialog first, because the fixture keeps
    // just one pointer and a second call overwrites it.
    TRepOptDlg* Open(const QString& name = {}, bool fixed = false) {
        dlg_ = new TRepOptDlg(&ars_, name, fixed);
        Activate(dlg_);
        return dlg_;
    }
    // Works also after the dialog has finished by itself: the pointer is null then, and only the
    // flush remains to be done.
    void Close() {
        if (dlg_) {
            dlg_->close();
        }
        Flush();
    }
    // An unknown type makes findText return -1, which clears the selection, so the comparison
    // fails at once instead of testing the wrong type. The ASSERT leaves only this helper, not the
    // calling test.
    void ChooseType(const QString& type) {
        dlg_->cbDbType->setCurrentIndex(dlg_->cbDbType->findText(type));
        ASSERT_EQ(dlg_->cbDbType->currentText(), type);
    }
    QStringList ServerItems() const {
        QStringList items;
        for (int i = 0; i < dlg_->cbTdServer->count(); ++i) {
            items.append(dlg_->cbTdServer->itemText(i));
        }
        return items;
    }

    SettingsStore ars_;
    QPointer<TRepOptDlg> dlg_;
};

// Prepares one known entry for each source of the server list, then walks through the types and
// compares the visible controls with the table.
TEST_F(OptionsRepositoryDialogTest, TypesShowTheirControlsAndLists) {
    // One data source, one SQL Server instance already browsed in this
    // process, and an Oracle client with one alias.
    test::OdbcTestIni::Instance().AddDataSource(test::OdbcTestIni::Scope::User, "OptionsListedDsn",
                                                test::OdbcTestIni::SqliteDriver(),
                                                {{"Database", dir_.filePath("x.sqlite")}});
    // This list is shared by the whole process, so the test empties it again at its end; otherwise
    // later dialogs would still offer this instance.
    SqlServerList() = QStringList{"SRV\\ONE"};
    const QString home = dir_.filePath("oracle");
    QDir().mkpath(home + "/network/admin");
    QFile tns(home + "/network/admin/tnsnames.ora");
    ASSERT_TRUE(tns.open(QIODevice::WriteOnly));
    // The list has to offer the alias ORCL.WORLD, not the service name orcl inside the
    // description.
    tns.write(
        "ORCL.WORLD =\n  (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = h)(PORT = 1521))"
        "\n    (CONNECT_DATA = (SERVICE_NAME = orcl)))\n");
    // Closing writes out the buffered text before the dialog reads the file.
    tns.close();
    // Uses a store with an empty root, because the Oracle home is addressed from the top of the
    // hive and not below the root that ars_ uses.
    SettingsStore(HivePath(), QString())
        .WriteString("\\Software\\ORACLE\\KEY_OraDb10g_home1\\ORACLE_HOME", home);

    const struct {
        const char* type;
        const char* label;  // empty: hidden
        bool server, file, database, user, memo;
        const char* listed;  // an item of the server list; empty: none
    } cases[] = {
        {"MS Access", "File:", false, true, false, true, false, ""},
        {"MS Sql Server", "Server:", true, false, true, true, false, "SRV\\ONE"},
        {"Oracle", "TNS Name:", true, false, false, true, false, "ORCL.WORLD"},
        {"Interbase", "ODBC Dsn:", true, false, false, true, false, "OptionsListedDsn"},
        {"MySql", "ODBC Dsn:", true, false, false, true, false, "OptionsListedDsn"},
        {"PostgreSQL", "ODBC Dsn:", true, false, false, true, false, "OptionsListedDsn"},
        {"ODBC Connection", "ODBC Dsn:", true, false, false, true, false, "OptionsListedDsn"},
        {"OLEDB", "", false, false, false, false, true, ""},
    };
    Open();
    EXPECT_EQ(dlg_->windowTitle(), "Repository Connection Options");
    EXPECT_EQ(dlg_->cbDbType->currentText(), "MS Access");
    EXPECT_TRUE(dlg_->rgOracle->isHidden());
    EXPECT_TRUE(dlg_->odbcBtn->isHidden()) << "no command is set";
    // All rows share one dialog, so each type must also hide what the type before it showed: the
    // file field visible for "MS Access" has to vanish for "MS Sql Server".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ChooseType(c.type);
        // isHidden tells whether the widget itself was hidden, whatever the state of its parents.
        // The right side looks at the first character of the label, which is 0 for an empty text.
        EXPECT_EQ(!dlg_->Label17->isHidden(), *c.label != 0);
        if (*c.label) {
            EXPECT_EQ(dlg_->Label17->text(), c.label);
        }
        EXPECT_EQ(!dlg_->cbTdServer->isHidden(), c.server);
        EXPECT_EQ(!dlg_->feAccess->isHidden(), c.file);
        EXPECT_EQ(!dlg_->btnBrowseDirectory->isHidden(), c.file);
        EXPECT_EQ(!dlg_->DatabaseEd->isHidden(), c.database);
        // User, password and their labels appear and vanish together. The casts give the list one
        // element type, as edits and labels share only a base class.
        for (QWidget* w :
             {static_cast<QWidget*>(dlg_->tdUserEdt), static_cast<QWidget*>(dlg_->UserLbl),
              static_cast<QWidget*>(dlg_->tdPasswordEdt),
              static_cast<QWidget*>(dlg_->PasswordLbl)}) {
            EXPECT_EQ(!w->isHidden(), c.user) << w->objectName().toStdString();
        }
        EXPECT_EQ(!dlg_->mOleDbConnection->isHidden(), c.memo);
        EXPECT_EQ(!dlg_->ConLbl->isHidden(), c.memo);
        EXPECT_EQ(!dlg_->BuildBtn->isHidden(), c.memo);
        EXPECT_FALSE(dlg_->TestBtn->isHidden());
        if (*c.listed) {
            // Asks for the one prepared entry rather than the exact list, so other data sources do
            // not fail the test.
            EXPECT_TRUE(ServerItems().contains(c.listed)) << ServerItems().join(",").toStdString();
        }
        testing::Screenshot(
            dlg_, QStringLiteral("repository-dialog-%1").arg(QString(c.type).replace(' ', '-')));
    }
    EXPECT_EQ(dlg_->feAccess->Filter(), "MS Access Databases (*.mdb);;All files (*)");
    SqlServerList().clear();
    Close();
}

// A name becomes a key in the settings path, so a backslash or a dot name would lead to a
// different key: "..\TAppPropDlgFrm" would climb out of the repositories. Names made up of white
// space count as missing and get the other message.
TEST_F(OptionsRepositoryDialogTest, NamesThatNameNoKeyOfTheirOwnAreRefused) {
    // Compared after every row: a refused name must leave the hive unchanged to the byte.
    const QByteArray before = HiveBytes();
    const struct {
        const char* name;
        const char* message;  // empty: the invalid-name message
    } cases[] = {
        {"", "Please provide the Description"},
        {"   ", "Please provide the Description"},
        {"\t", "Please provide the Description"},
        {"..\\TAppPropDlgFrm", ""},
        {"..", ""},
        {".", ""},
        {"a\\b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui_->errors.clear();
        Open();
        dlg_->EdtName->setText(c.name);
        QTest::mouseClick(dlg_->OKBtn, Qt::LeftButton);
        // Lets a pending deletion happen first; without it, a dialog that wrongly closed could
        // still look alive in the next check.
        Flush();
        ASSERT_FALSE(dlg_.isNull()) << "the dialog stays open";
        EXPECT_TRUE(dlg_->isVisible());
        ASSERT_EQ(ui_->errors.size(), 1);
        if (*c.message) {
            EXPECT_EQ(ui_->errors[0], c.message);
        } else {
            EXPECT_TRUE(ui_->errors[0].startsWith("Invalid repository name"))
                << ui_->errors[0].toStdString();
        }
        EXPECT_EQ(HiveBytes(), before);
        Close();
    }
}

// Only names that are entirely blank are refused; " A " keeps its outer blanks, and they are part
// of the key in each path below.
TEST_F(OptionsRepositoryDialogTest, BlanksOfANameAreKept) {
    Open();
    dlg_->EdtName->setText(" A ");
    ChooseType("PostgreSQL");
    dlg_->cbTdServer->setEditText("dsn");
    dlg_->tdUserEdt->setText("u");
    QTest::mouseClick(dlg_->OKBtn, Qt::LeftButton);
    Flush();
    EXPECT_TRUE(dlg_.isNull());
    const auto r = ars_.Read();
    EXPECT_TRUE(r->ReadKeyNames("\\Repository").contains(" A "));
    EXPECT_EQ(r->ReadString("\\Repository\\ A \\cbDbType_Text"), "PostgreSQL");
    EXPECT_EQ(r->ReadString("\\Repository\\ A \\cbTdServer_Text"), "dsn");
    EXPECT_EQ(r->ReadString("\\Repository\\ A \\tdUserEdt_Text"), "u");
    // These values must exist although the test never filled their fields, so confirming stores
    // the empty fields and the window state too.
    for (const char* name :
         {"DatabaseEd_Text", "feAccess_Text", "tdPasswordEdt_Text", "FormVersion", "ShowCmd",
          "Flags", "PixelsPerInch", "MinMaxPos", "NormPos"}) {
        EXPECT_TRUE(r->ValueExists(QStringLiteral("\\Repository\\ A \\") + name)) << name;
    }
    // The default of -1 tells a missing count from a stored count of 0.
    EXPECT_EQ(r->ReadInteger("\\Repository\\ A \\mOleDbConnection_Lines\\Count", -1), 0);
}

// One memo text takes three forms. "a;\nb" becomes "a;\r\nb\r\n" as connection string, with a
// break after each line; it is stored as the list "a;" and "b"; and the server value is "a;\r\nb",
// without the last break.
TEST_F(OptionsRepositoryDialogTest, OleDbTextIsStoredAsLinesAndAsTheServer) {
    Open();
    dlg_->EdtName->setText("Ole");
    ChooseType("OLEDB");
    dlg_->mOleDbConnection->setPlainText("a;\nb");
    EXPECT_EQ(dlg_->MakeConnectionString(), "a;\r\nb\r\n");
    // Enter inside the memo confirms the dialog.
    Activate(dlg_, dlg_->mOleDbConnection);
    // The key goes to the focused memo, where a plain text edit would insert a line break; the
    // null pointer below shows that the dialog was confirmed instead.
    QTest::keyClick(dlg_->mOleDbConnection, Qt::Key_Return);
    Flush();
    EXPECT_TRUE(dlg_.isNull());
    const auto r = ars_.Read();
    EXPECT_EQ(r->ReadStringList(RepositoryValuePath("Ole", kOleDbConnection_Lines)),
              QStringList({"a;", "b"}));
    EXPECT_EQ(r->ReadString(RepositoryValuePath("Ole", kTdServer_Text)), "a;\r\nb");
}

TEST_F(OptionsRepositoryDialogTest, EditingLoadsTheStoredValuesAndCancelStoresNothing) {
    ars_.Batch([](SettingsWriter& w) {
        w.WriteString(RepositoryValuePath("Main", kDbType_Text), "MS Sql Server");
        w.WriteString(RepositoryValuePath("Main", kTdServer_Text), "db1");
        w.WriteString(RepositoryValuePath("Main", kDatabase_Text), "repo");
        w.WriteString(RepositoryValuePath("Main", kUser_Text), "sa");
    });
    // Taken after the seeding, so that the final comparison sees nothing but what the dialog
    // itself wrote.
    const QByteArray before = HiveBytes();
    Open("Main", true);
    EXPECT_FALSE(dlg_->EdtName->isEnabled());
    EXPECT_EQ(dlg_->cbDbType->currentText(), "MS Sql Server");
    EXPECT_EQ(dlg_->cbTdServer->currentText(), "db1");
    EXPECT_EQ(dlg_->DatabaseEd->currentText(), "repo");
    EXPECT_EQ(dlg_->tdUserEdt->text(), "sa");
    dlg_->tdUserEdt->setText("other");
    // Escape follows an edit on purpose: the changed user must be dropped, not stored.
    QTest::keyClick(dlg_->tdUserEdt, Qt::Key_Escape);
    Flush();
    EXPECT_TRUE(dlg_.isNull());
    EXPECT_EQ(HiveBytes(), before);
}

TEST_F(OptionsRepositoryDialogTest, ConnectionTestsAgainstRealDatabases) {
    auto& pg = test::PostgresTestServer::Shared();
    const QString database = pg.CreateDatabase();
    test::OdbcTestIni::Instance().AddDataSource(
        test::OdbcTestIni::Scope::User, "OptionsPgDsn", test::OdbcTestIni::PostgresDriver(),
        {{"Servername", pg.Host()}, {"Port", QString::number(pg.Port())}, {"Database", database}});
    test::SqliteTestFile sqlite;
    // A semicolon separates the items of a connection string, so this password also tests that the
    // value is kept in one piece and hidden as a whole.
    const QString wrongPassword = "Wr0ng-pass;word";
    // The last row gives an SQLite file to the type "MS Access", which takes its database from the
    // file field and needs no server, user or password.
    const struct {
        const char* name;
        const char* type;
        QString server, file, user, password;
        bool connects;
    } cases[] = {
        {"PostgreSQL data source", "PostgreSQL", "OptionsPgDsn", "", pg.User(), pg.Password(),
         true},
        {"wrong password", "PostgreSQL", "OptionsPgDsn", "", pg.User(), wrongPassword, false},
        {"SQLite file repository", "MS Access", "", sqlite.Path(), "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui_->errors.clear();
        ui_->informations.clear();
        Open();
        ChooseType(c.type);
        dlg_->cbTdServer->setEditText(c.server);
        dlg_->feAccess->SetText(c.file);
        dlg_->tdUserEdt->setText(c.user);
        dlg_->tdPasswordEdt->setText(c.password);
        // The test works on the values in the fields; nothing has been confirmed or stored at this
        // point.
        QTest::mouseClick(dlg_->TestBtn, Qt::LeftButton);
        if (c.connects) {
            EXPECT_EQ(ui_->informations, QStringList({"Connected!"}));
            EXPECT_TRUE(ui_->errors.isEmpty()) << ui_->errors.join("\n").toStdString();
        } else {
            ASSERT_EQ(ui_->errors.size(), 1);
            EXPECT_FALSE(ui_->errors[0].isEmpty());
            EXPECT_FALSE(ui_->errors[0].contains(c.password)) << ui_->errors[0].toStdString();
            // Hiding the password must not swallow the reason: the message still has to say that
            // the password was the problem.
            EXPECT_TRUE(ui_->errors[0].contains("password", Qt::CaseInsensitive))
                << "the driver's message: " << ui_->errors[0].toStdString();
            EXPECT_TRUE(ui_->informations.isEmpty());
        }
        EXPECT_TRUE(dlg_->isVisible()) << "the dialog stays open";
        Close();
    }
}

TEST_F(OptionsRepositoryDialogTest, OptionsDialogTestsTheCurrentRepository) {
    auto& pg = test::PostgresTestServer::Shared();
    const QString database = pg.CreateDatabase();
    test::OdbcTestIni::Instance().AddDataSource(
        test::OdbcTestIni::Scope::User, "OptionsCurrentDsn", test::OdbcTestIni::PostgresDriver(),
        {{"Servername", pg.Host()}, {"Port", QString::number(pg.Port())}, {"Database", database}});
    // The options dialog finds its connection in two steps: the text of the list names the current
    // repository, and the values below that name describe it.
    ars_.Batch([&](SettingsWriter& w) {
        w.WriteStringList(AppPropPath(kRepList_Items), {"Pg"});
        w.WriteString(AppPropPath(kRepList_Text), "Pg");
        w.WriteString(RepositoryValuePath("Pg", kDbType_Text), kDbTypePostgreSQL);
        w.WriteString(RepositoryValuePath("Pg", kTdServer_Text), "OptionsCurrentDsn");
        w.WriteString(RepositoryValuePath("Pg", kUser_Text), pg.User());
        w.WriteString(RepositoryValuePath("Pg", kRepoPassword_Text), pg.Password());
    });
    // Created after the batch, so that it starts with "Pg" as the current repository.
    QPointer<TAppPropDlgPFrm> options = CreateMainDialog(&tools_, HivePath());
    Activate(options);
    QTest::mouseClick(options->TestBtn, Qt::LeftButton);
    EXPECT_EQ(ui_->informations, QStringList({"Connected!"}));
    EXPECT_TRUE(ui_->errors.isEmpty()) << ui_->errors.join("\n").toStdString();
    options->close();
    Flush();
}

// Enter must end the inner dialog alone. Its repository is stored and becomes the current one,
// while the options dialog stays visible and has written no form version of its own.
TEST_F(OptionsRepositoryDialogTest, EnterInTheRepositoryDialogConfirmsOnlyIt) {
    QPointer<TAppPropDlgPFrm> options = CreateMainDialog(&tools_, HivePath());
    Activate(options);
    // Replaces the running of the inner dialog, so the test can type into it and hand its result
    // back to the caller without blocking.
    options->RunRepositoryDialog = [this](TRepOptDlg* d) {
        Activate(d, d->EdtName);
        QTest::keyClicks(d->EdtName, "Nested");
        QTest::keyClick(d->EdtName, Qt::Key_Return);
        return d->result();
    };
    options->sbAddClick();
    Flush();
    ASSERT_FALSE(options.isNull());
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(options->cbRepList->currentText(), "Nested");
    EXPECT_TRUE(ars_.Read()->ValueExists(RepositoryValuePath("Nested", kFormVersion)));
    EXPECT_FALSE(ars_.Read()->ValueExists(AppPropPath(kFormVersion)))
        << "the options are not stored";
    options->close();
    Flush();
}

// "O" begins several of the types, and a combo box normally jumps to a matching item when a letter
// is typed; here the choice must stay on the first type.
TEST_F(OptionsRepositoryDialogTest, TypesAreChosenNeverTyped) {
    Open();
    Activate(dlg_, dlg_->cbDbType);
    QTest::keyClicks(dlg_->cbDbType, "O");
    EXPECT_EQ(dlg_->cbDbType->currentText(), "MS Access");
    Close();
}

// Covers two ways of hiding. The value of a password item is emptied, braces included, so
// "Password={x;y};" becomes "Password=;", while a password standing free in the text turns into
// "****". An empty password must leave the text as it is.
TEST(OptionsSafeErrorTextTest, PasswordsNeverShow) {
    const struct {
        const char* text;
        const char* password;
        const char* expected;
    } cases[] = {
        {"login failed for PWD=abc;UID=u", "abc", "login failed for PWD=;UID=u"},
        {"server said: bad secret s3cr3t", "s3cr3t", "server said: bad secret ****"},
        {"Password={x;y};Data Source=d", "x;y", "Password=;Data Source=d"},
        {"nothing to hide", "", "nothing to hide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(desktop::SafeErrorText(c.text, c.password), c.expected);
    }
}

TEST_F(OptionsRepositoryDialogTest, OracleAlwaysUsesOraclesProvider) {
    Open();
    ChooseType("Oracle");
    dlg_->cbTdServer->setEditText("ORCL");
    dlg_->tdUserEdt->setText("scott");
    dlg_->tdPasswordEdt->setText("tiger");
    // Tries to pick the other provider. The connection string must not follow it, and the index
    // has to read 0 again afterwards.
    dlg_->rgOracle->SetItemIndex(1);
    EXPECT_EQ(dlg_->MakeConnectionString(),
              "Provider=OraOLEDB.Oracle.1;Password=tiger;User ID=scott;Data Source=ORCL;"
              "Persist Security Info=True");
    EXPECT_EQ(dlg_->rgOracle->ItemIndex(), 0);
    Close();
}

TEST_F(OptionsRepositoryDialogTest, BuildConnectionPutsTheEditedTextIntoTheMemo) {
    Open();
    ChooseType("OLEDB");
    dlg_->mOleDbConnection->setPlainText("DSN=a");
    QString given;
    // Stands in for the editor window: it records the text it receives and returns the edited one.
    // An empty optional, as in the second hook, means the editor was cancelled.
    dlg_->RunConnectionEditor = [&given](QWidget*, const QString& text) -> std::optional<QString> {
        given = text;
        return QStringLiteral("DSN=b;UID=c");
    };
    QTest::mouseClick(dlg_->BuildBtn, Qt::LeftButton);
    EXPECT_EQ(given, "DSN=a");
    EXPECT_EQ(dlg_->mOleDbConnection->toPlainText(), "DSN=b;UID=c");
    dlg_->RunConnectionEditor = [](QWidget*, const QString&) -> std::optional<QString> {
        return {};
    };
    QTest::mouseClick(dlg_->BuildBtn, Qt::LeftButton);
    EXPECT_EQ(dlg_->mOleDbConnection->toPlainText(), "DSN=b;UID=c") << "cancelled: unchanged";
    Close();
}

// A semicolon inside braces does not end an item, so the text gives three rows. The grid shows
// values without braces, and joining adds them only where needed: "SQLite3" stays bare, while
// "x;y" becomes "{x;y}" again. The blank before PWD is dropped.
TEST(OptionsConnectionEditorTest, RowsOfTheItemsAndTheTextJoinedAgain) {
    ConnectionEditorDlg editor("Driver={SQLite3};Database=/tmp/a b.db; PWD={x;y}");
    ASSERT_EQ(editor.Grid()->rowCount(), 3);
    EXPECT_EQ(editor.Grid()->item(0, 0)->text(), "Driver");
    EXPECT_EQ(editor.Grid()->item(0, 1)->text(), "SQLite3");
    EXPECT_EQ(editor.Grid()->item(2, 1)->text(), "x;y");
    editor.AddRow("Timeout", "5");
    // A row without a name is left out of the joined text, even when it has a value.
    editor.AddRow("", "ignored");
    EXPECT_EQ(editor.ConnectionString(), "Driver=SQLite3;Database=/tmp/a b.db;PWD={x;y};Timeout=5");
    // Deleting acts on the current row, so it has to be chosen first; row 0 is the Driver item.
    editor.Grid()->setCurrentCell(0, 0);
    editor.DeleteCurrentRow();
    EXPECT_EQ(editor.ConnectionString(), "Database=/tmp/a b.db;PWD={x;y};Timeout=5");
    editor.show();
    testing::Screenshot(&editor, "connection-editor");
}

// The file field may hold a quoted path; the quotes must go before the folder is taken, so
// "data/repo.mdb" in quotes opens "data". The test creates neither the file nor the folder.
TEST_F(OptionsRepositoryDialogTest, BrowseDirectoryOpensTheFolderOfTheFile) {
    Open();
    dlg_->feAccess->SetText("\"" + dir_.filePath("data/repo.mdb") + "\"");
    QTest::mouseClick(dlg_->btnBrowseDirectory, Qt::LeftButton);
    EXPECT_EQ(ui_->opened, QStringList({dir_.filePath("data")}));
    Close();
}

TEST_F(OptionsRepositoryDialogTest, OdbcManagerRunsTheConfiguredCommand) {
    const QString marker = dir_.filePath("odbc manager ran");
    // Stored before opening, since the button is shown only when a command is configured. The
    // marker's name contains blanks, so the file appears only if the quotes in the command are
    // respected.
    ars_.WriteString(kOdbcManagerCommandPath, "touch \"" + marker + "\"");
    Open();
    EXPECT_FALSE(dlg_->odbcBtn->isHidden());
    QTest::mouseClick(dlg_->odbcBtn, Qt::LeftButton);
    EXPECT_TRUE(ui_->errors.isEmpty());
    // The command runs detached; wait for its file.
    for (int i = 0; i < 500 && !QFile::exists(marker); ++i) {
        // At most 500 rounds of 10 ms, about 5 seconds, and the loop ends as soon as the file
        // exists. Events are still processed during the wait.
        QTest::qWait(10);
    }
    EXPECT_TRUE(QFile::exists(marker));
    Close();
}

TEST_F(OptionsRepositoryDialogTest, FailingDatabaseLookupShowsItsErrorWithoutThePassword) {
    Open();
    ChooseType("MS Sql Server");
    // The part after the comma is the port; port 1 is chosen so that the connection fails.
    dlg_->cbTdServer->setEditText("127.0.0.1,1");
    dlg_->tdUserEdt->setText("sa");
    dlg_->tdPasswordEdt->setText("Lookup-Secret");
    // Calls the handler for entering the database field directly, so the lookup does not depend on
    // the keyboard focus.
    dlg_->DatabaseEdEnter();
    ASSERT_EQ(ui_->errors.size(), 1);
    EXPECT_FALSE(ui_->errors[0].contains("Lookup-Secret"));
    EXPECT_TRUE(ui_->errors[0].contains("Failed")) << ui_->errors[0].toStdString();
    Close();
}

}  // namespace
}  // namespace tly::options
