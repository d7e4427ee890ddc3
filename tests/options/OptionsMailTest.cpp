// The mail server trial of the options dialog against aiosmtpd on loopback
// with a test CA: the dialog's fields and the trust anchor of the settings
// reach the trial, and its outcome shows in the boxes.
#include "OptionsProgram.h"
#include "OptionsTestSupport.h"
#include "TestServers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace tly::options {
namespace {

using testing::OptionsFixture;
using testing::TSmtpServer;

// Runs a table of mail server trials through the dialog and checks both the boxes the user sees
// and the commands the server logged. Each row picks a port, a mode, a login and a trust anchor;
// the test stores the anchor, creates a fresh dialog, fills its fields, clicks the test button and
// compares the results. One function-local static server serves all rows, so its command log grows
// from row to row and each row must read only the part it added.
TSmtpServer& Server() {
    static TSmtpServer server;
    return server;
}

enum class Port { Plain, StartTls, Implicit };
enum class Trust { TestCA, OtherCA };

TEST_F(OptionsFixture, OptionsMailTrialModesLoginsAndCertificates) {
    const QString wrongPassword = "Not-the-password-9";
    const struct {
        const char* name;
        Port port;
        int mode;
        bool login, rightPassword;
        Trust trust;
        bool connects;
        // An empty text demands that the row adds nothing to the log. On port 2525, "%1 NOOP
        // tls\n" would expect "2525 NOOP tls\n".
        const char* serverLog;  // "%1": the port
    } cases[] = {
        {"mode 0", Port::Plain, 0, false, true, Trust::TestCA, true, "%1 NOOP plain\n"},
        {"mode 1 with STARTTLS", Port::StartTls, 1, false, true, Trust::TestCA, true,
         "%1 NOOP tls\n"},
        {"mode 1 falls back", Port::Plain, 1, false, true, Trust::TestCA, true, "%1 NOOP plain\n"},
        {"mode 2", Port::Implicit, 2, false, true, Trust::TestCA, true, "%1 NOOP tls\n"},
        {"mode 3", Port::StartTls, 3, false, true, Trust::TestCA, true, "%1 NOOP tls\n"},
        {"mode 3 without STARTTLS", Port::Plain, 3, true, true, Trust::TestCA, false, ""},
        {"login accepted", Port::StartTls, 3, true, true, Trust::TestCA, true,
         "%1 AUTH sender accepted\n%1 NOOP tls\n"},
        {"login refused", Port::Implicit, 2, true, false, Trust::TestCA, false,
         "%1 AUTH sender refused\n"},
        {"untrusted, mode 1", Port::StartTls, 1, true, true, Trust::OtherCA, false, ""},
        {"untrusted, mode 2", Port::Implicit, 2, true, true, Trust::OtherCA, false, ""},
        {"untrusted, mode 3", Port::StartTls, 3, true, true, Trust::OtherCA, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each row, because the store outlives the dialog and would otherwise still
        // hold the previous row's anchor.
        Store().WriteString(kSmtpCAFilePath, c.trust == Trust::TestCA ? Server().CAFile()
                                                                      : Server().UntrustedCAFile());
        QPointer<TAppPropDlgPFrm> dlg = CreateMainDialog(&tools_, HivePath());
        const int port = c.port == Port::Plain      ? Server().PlainPort()
                         : c.port == Port::StartTls ? Server().StartTlsPort()
                                                    : Server().ImplicitTlsPort();
        dlg->SMTPServerEdt->setText(Server().Host());
        dlg->SMTPPort->setValue(port);
        dlg->SMTPServerTypeEd->setCurrentIndex(c.mode);
        dlg->cbSMTPLogin->setChecked(c.login);
        dlg->SMTPUserEdt->setText(Server().UserName);
        dlg->SMTPPasswordEdt->setText(c.rightPassword ? Server().Password : wrongPassword);
        // The recorded boxes belong to the fixture, not to the dialog; without clearing, the exact
        // comparisons below would also see those of earlier rows.
        ui_->errors.clear();
        ui_->informations.clear();
        // Taken right before the click, so that mid(logBefore) yields just this trial's commands.
        const qsizetype logBefore = Server().CommandLog().size();
        QTest::mouseClick(dlg->TestEmailBtn, Qt::LeftButton);
        if (c.connects) {
            EXPECT_EQ(ui_->informations, QStringList({"Connected!"}));
            EXPECT_TRUE(ui_->errors.isEmpty()) << ui_->errors.join("\n").toStdString();
        } else {
            // Must be an ASSERT, since the lines below index the first error.
            ASSERT_EQ(ui_->errors.size(), 1);
            EXPECT_FALSE(ui_->errors[0].trimmed().isEmpty());
            EXPECT_FALSE(ui_->errors[0].contains(Server().Password));
            EXPECT_FALSE(ui_->errors[0].contains(wrongPassword));
            EXPECT_TRUE(ui_->informations.isEmpty());
        }
        // This also covers what must not happen: "mode 3 without STARTTLS" has a login set but
        // expects an empty text, so no AUTH may be logged on the plain port.
        EXPECT_EQ(
            Server().CommandLog().mid(logBefore).toStdString(),
            QString::fromLatin1(c.serverLog).replace("%1", QString::number(port)).toStdString());
        dlg->close();
        Flush();
    }
}

}  // namespace
}  // namespace tly::options
