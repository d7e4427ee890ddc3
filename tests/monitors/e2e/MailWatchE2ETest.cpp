// tslyimapwatch and tslypopwatch as services under the local back end,
// counting the messages of a mailbox on a real dovecot (plain text,
// STARTTLS/STLS and implicit TLS) and queuing an execution when the count
// grew.
#include "WatcherE2ESupport.h"

#include "TestServers.h"

#include <gtest/gtest.h>

namespace tly::monitors::test {
namespace {

using tly::testing::TMailServer;

enum class TProtocol { Imap, Pop3 };

constexpr int kIMAP4MonitorType = 363;
constexpr int kPOP3MonitorType = 371;

struct TMailCase {
    const char* name;
    TProtocol protocol;
    int tls;
    bool implicitPort;
    RepositoryKind repository = RepositoryKind::Sqlite;
};

void PrintTo(const TMailCase& c, std::ostream* out) {
    *out << c.name;
}

class MailWatchFixture : public WatcherProgramFixture {
  protected:
    TConnectionSpec Connection(const TMailCase& c, const QString& mailbox = "INBOX") const {
        TConnectionSpec connection;
        const bool imap = c.protocol == TProtocol::Imap;
        connection.port = imap ? (c.implicitPort ? mail_.ImapsPort() : mail_.ImapPort())
                               : (c.implicitPort ? mail_.Pop3sPort() : mail_.Pop3Port());
        connection.user = mail_.UserName;
        connection.password = mail_.Password;
        connection.tls = c.tls;
        connection.caFile = mail_.CAFile();
        if (imap) {
            connection.mailbox = mailbox;
        }
        return connection;
    }
    void StartWatching(const TMailCase& c, const QString& mailbox = "INBOX") {
        AddConnection(Connection(c, mailbox));
        const bool imap = c.protocol == TProtocol::Imap;
        AddMonitor(imap ? kIMAP4MonitorType : kPOP3MonitorType);
        StartService(imap ? TSLYIMAPWATCH : TSLYPOPWATCH);
    }
    // Logins of the watcher (and of the tests' own clients) that the server
    // accepted.
    int Logins() {
        return Lines(mail_.LogText(), QStringLiteral("-login: (Info: )?Login: user=<"));
    }
    // Waits for `more` further logins: the check before the last of them has
    // ended (the checks of one watcher never overlap).
    void WaitForChecks(int more) {
        const int seen = Logins();
        ASSERT_TRUE(Eventually([&] { return Logins() >= seen + more; }))
            << DebugLog().toStdString() << mail_.LogText().toStdString();
    }

    // Changes the mailbox where no check can see it half done: the watcher's
    // logins are refused meanwhile, and its first refused check (logged)
    // proves that the check before it has ended.
    template <class Change>
    void BetweenTwoChecks(Change change) {
        const int failures = FailureLines();
        mail_.SetPassword(QStringLiteral("changed-for-a-while"));
        ASSERT_TRUE(Eventually([&] { return FailureLines() > failures; }));
        change();
        mail_.SetPassword(mail_.Password);
    }

    TMailServer mail_;
};

class MailWatchProgram : public MailWatchFixture, public ::testing::TestWithParam<TMailCase> {
  protected:
    void SetUp() override { Prepare(GetParam().repository); }
    void TearDown() override { Cleanup(); }
};

// Three messages when the watcher starts: one row; two more: one row; one
// deleted and one received between two checks: none.
TEST_P(MailWatchProgram, QueuesOneExecutionWhenTheCountGrows) {
    mail_.AddMessages(3);
    StartWatching(GetParam());
    ASSERT_TRUE(Eventually([&] { return QueueRows() >= 1; })) << DebugLog().toStdString();
    WaitForChecks(2);
    EXPECT_EQ(QueueRows(), 1);

    // Both messages arrive between two checks (one at a time, a check could
    // see each of them).
    BetweenTwoChecks([&] { mail_.AddMessages(2); });
    ASSERT_TRUE(Eventually([&] { return QueueRows() >= 2; })) << DebugLog().toStdString();
    WaitForChecks(2);
    EXPECT_EQ(QueueRows(), 2);

    BetweenTwoChecks([&] {
        mail_.DeleteMessages(1);
        mail_.AddMessages(1);
    });
    WaitForChecks(2);
    EXPECT_EQ(QueueRows(), 2);
    EXPECT_EQ(Executions(), 2);
    StopService();

    const auto rows = QueueRowList();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        ExpectQueuedExecution(row, QStringLiteral("<Monitor ID>=1"));
    }
    EXPECT_FALSE(DebugLog().contains(mail_.Password));
}

INSTANTIATE_TEST_SUITE_P(Transports, MailWatchProgram,
                         ::testing::Values(TMailCase{"ImapPlain", TProtocol::Imap, 0, false},
                                           TMailCase{"ImapStartTls", TProtocol::Imap, 3, false},
                                           TMailCase{"ImapImplicitTls", TProtocol::Imap, 2, true},
                                           TMailCase{"Pop3Plain", TProtocol::Pop3, 0, false},
                                           TMailCase{"Pop3Stls", TProtocol::Pop3, 3, false},
                                           TMailCase{"Pop3ImplicitTls", TProtocol::Pop3, 2, true},
                                           TMailCase{"ImapStartTlsOnPostgres", TProtocol::Imap, 3,
                                                     false, RepositoryKind::PostgreSQL},
                                           TMailCase{"Pop3PlainOnPostgres", TProtocol::Pop3, 0,
                                                     false, RepositoryKind::PostgreSQL}),
                         [](const ::testing::TestParamInfo<TMailCase>& info) {
                             return info.param.name;
                         });

class MailWatchSingle : public MailWatchFixture, public ::testing::Test {
  protected:
    void SetUp() override { Prepare(RepositoryKind::Sqlite); }
    void TearDown() override { Cleanup(); }
};

// A mailbox that cannot be selected: each check writes it to the debug log,
// and nothing fires although INBOX holds messages.
TEST_F(MailWatchSingle, AMailboxThatCannotBeSelectedIsLoggedAtEachCheck) {
    mail_.AddMessages(3);
    StartWatching({"ImapPlain", TProtocol::Imap, 0, false}, QStringLiteral("Missing Box"));
    ASSERT_TRUE(Eventually([&] { return FailureLines() >= 3; })) << DebugLog().toStdString();
    StopService();
    EXPECT_EQ(QueueRows(), 0);
    // Lines end in CR LF, as the debug log writes them.
    const QStringList lines =
        DebugLog().split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    for (const QString& line : lines) {
        EXPECT_EQ(line.section('\t', 1), QStringLiteral("1 Could not select mailbox:Missing Box"));
    }
}

// One STAT through a POP3 client of the test's own: empty when it logged in
// and read the maildrop, else why not.
QString Pop3Check(const TMailServer& mail) {
    CURL* curl = curl_easy_init();
    const QByteArray url = QStringLiteral("pop3://127.0.0.1:%1/").arg(mail.Pop3Port()).toUtf8();
    const QByteArray user = mail.UserName.toUtf8();
    const QByteArray password = mail.Password.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "STAT");
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result == CURLE_OK ? QString() : QString::fromUtf8(curl_easy_strerror(result));
}

// The maildrop is locked while a POP3 session is open: right after a check of
// the running program another client logs in. A refusal is allowed only when
// a check of the watcher ran at that moment (it logged in meanwhile).
TEST_F(MailWatchSingle, AnotherClientCanLogInRightAfterAPop3Check) {
    mail_.AddMessages(2);
    StartWatching({"Pop3Plain", TProtocol::Pop3, 0, false});
    ASSERT_TRUE(Eventually([&] { return QueueRows() >= 1; })) << DebugLog().toStdString();
    auto open = [&] {
        const QString log = mail_.LogText();
        return Lines(log, QStringLiteral("pop3-login: (Info: )?Login: user=<")) -
               Lines(log, QStringLiteral("pop3\\(mailer\\).*Disconnected"));
    };
    int loggedIn = 0;
    for (int attempt = 0; attempt < 20 && loggedIn < 3; ++attempt) {
        ASSERT_TRUE(Eventually([&] { return open() == 0; })) << mail_.LogText().toStdString();
        // Counted before looking again, so that a check that begins from
        // here on shows in the count.
        const int before = Logins();
        if (open() != 0) {
            continue;
        }
        const QString error = Pop3Check(mail_);
        if (error.isEmpty()) {
            ++loggedIn;
            WaitForChecks(1);  // the next check of the watcher, then again
            continue;
        }
        ASSERT_GE(Logins(), before + 2)
            << "refused while no check ran: " << error.toStdString() << "\n"
            << mail_.LogText().toStdString();
    }
    EXPECT_EQ(loggedIn, 3);
    StopService();
    EXPECT_EQ(QueueRows(), 1);
}

}  // namespace
}  // namespace tly::monitors::test
