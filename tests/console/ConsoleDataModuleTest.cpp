// The console's data module on real repositories, answering real HTTP
// requests on loopback: start-up and shut-down, the login, the static files,
// page handlers, the heartbeat and the reconnect.
#include "ConsoleTestSupport.h"

#include "Clock.h"
#include "ConsoleRequest.h"
#include "ConsoleResponse.h"
#include "DbConnection.h"
#include "DbError.h"
#include "DbQuery.h"
#include "HtmlText.h"
#include "EventLog.h"
#include "MCDMUn.h"
#include "PlatformTexts.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>

#include <functional>
#include <future>
#include <mutex>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using tly::test::RepositoryKind;
using tly::test::TestRepository;

// The node name used in three places that must agree: the start of the tools library, the
// registration in Options and the lookup in StatusValue.
const QString kNode = QStringLiteral("CONSOLETEST");
// Stored as the application name in NODE_STATUS. AuditRecords also uses it, to pick the console's
// records by their source.
const QString kApplication = QStringLiteral("TSLYCONTROL32");

// One value of the console's NODE_STATUS row as text ("<null>" for NULL).
QString StatusValue(const TestRepository& repository, const QString& column) {
    // Opens a connection of its own, so the value is what another program would see and not what
    // the console still holds in an open transaction.
    DbConnection c;
    c.OpenOdbc(repository.OdbcConnectionString());
    // A column name cannot be a statement parameter, so it is put into the text; the callers pass
    // fixed names. The values are passed as parameters.
    DbQuery q(c, QStringLiteral("select %1 from NODE_STATUS where NODE_NAME = :N and "
                                "APPLICATION_NAME = :A and APPLICATION_PLATFORM = :P")
                     .arg(column));
    q.SetParams({{QStringLiteral("N"), kNode},
                 {QStringLiteral("A"), kApplication},
                 {QStringLiteral("P"), kApplicationPlatform}});
    q.Execute();
    // A missing row and a NULL give different texts, because the tests must tell "never
    // registered" from "registered but not stamped".
    if (!q.Next()) {
        return QStringLiteral("<no row>");
    }
    return q.Field(0).IsNull() ? QStringLiteral("<null>") : q.Field(0).AsString();
}

// Returns the first column of the first row as a number, so it also serves to read a single stored
// value. A result of -1 means there was no row, which a count can never give.
int CountRows(const TestRepository& repository, const QString& sql) {
    DbConnection c;
    c.OpenOdbc(repository.OdbcConnectionString());
    DbQuery q(c, sql);
    q.Execute();
    return q.Next() ? q.Field(0).AsInteger() : -1;
}

// Runs the console's data module inside the test process and talks to it over loopback. SetUp
// prepares the site, the login, the port and the clock but starts no module, so a test can still
// write settings and register pages. Start then creates the repository and the module. Time seen
// through the clock moves only with Advance.
class ConsoleDataModuleTest : public ::testing::Test {
  protected:
    // Done once for the suite, since the tools library is set up for the whole process and not for
    // one test.
    static void SetUpTestSuite() {
        tly::test::OdbcTestIni::Instance();
        StartupOptions options;
        options.computerName = kNode;
        StartupTlyTools(options);
    }

    void SetUp() override {
        site_.ApplyToThisProcess();
        site_.SetLogin(QStringLiteral("admin"), QStringLiteral("s3cret"));
        port_ = site_.UseFreePort();
        // The replaced clock reads now_ at each call, so Advance takes effect at once and waits of
        // minutes or hours cost no real time.
        SetClockForTests([this] { return now_; });
    }

    // The module goes first: its destructor still stamps the shut-down, and the clock it may ask
    // refers to this fixture. Only then is the real clock put back.
    void TearDown() override {
        module_.reset();
        SetClockForTests({});
    }

    // Hands over the pages registered up to this call, so a test has to register its pages before
    // Start.
    TMCDMOptions Options() {
        TMCDMOptions options;
        options.programFolder = site_.Folder();
        TApplicationRegistration application;
        application.nodeName = kNode;
        application.applicationName = kApplication;
        application.platform = kApplicationPlatform;
        application.version = QStringLiteral("1.0.0");
        application.description = QStringLiteral("Tessaly ETL Enterprise - Management Console");
        application.userName = QStringLiteral("tester");
        options.application = application;
        options.pages = pages_;
        // Zero leaves the number of listener threads at the console's own default.
        if (listenerThreads_ > 0) {
            options.listenerThreads = listenerThreads_;
        }
        return options;
    }

    // A test that calls this more than once must reset module_ first. The new module is built
    // before the assignment lets go of the old one, and both would want the same port.
    void Start(RepositoryKind kind = RepositoryKind::Sqlite, const QString& dbType = {}) {
        repository_ = TestRepository::Create(kind);
        site_.UseRepository(*repository_, dbType);
        module_ = std::make_unique<TMCDM>(Options());
    }

    // Moves the clock only. Work on other threads still needs real time to notice it, which is why
    // some tests poll afterwards.
    void Advance(qint64 seconds) { now_ = now_.addSecs(seconds); }

    // A fixed start time, so that results do not depend on the day or hour of the run.
    QDateTime now_ = QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0));
    TConsoleSite site_;
    int port_ = 0;
    TPageRegistry pages_;
    int listenerThreads_ = 0;  // 0: the console's default
    std::unique_ptr<TestRepository> repository_;
    std::unique_ptr<TMCDM> module_;
};

TEST_F(ConsoleDataModuleTest, StartRegistersTheConsoleAndStopStampsItsShutDown) {
    Start();
    EXPECT_EQ(module_->ListeningPort(), port_);
    EXPECT_EQ(module_->FRepositoryType, QStringLiteral("MS Access"));
    EXPECT_EQ(HttpGet(port_, "/index.html").status, 302);

    // The two stamps exclude each other: a running console has STARTED set and SHUT_DOWN empty,
    // and after a stop it is the other way round.
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("SHUT_DOWN")), QStringLiteral("<null>"));
    EXPECT_NE(StatusValue(*repository_, QStringLiteral("STARTED")), QStringLiteral("<null>"));
    // The start counts as the first heartbeat, and the clock has not moved, so both columns hold
    // the same time.
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("STARTED")),
              StatusValue(*repository_, QStringLiteral("LAST_HART_BEAT")));
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("APPLICATION_VERSION")),
              QStringLiteral("1.0.0"));
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("USER_NAME")), QStringLiteral("tester"));
    EXPECT_EQ(
        CountRows(*repository_,
                  QStringLiteral("select count(*) from NODES where NODE_NAME = 'CONSOLETEST'")),
        1);

    // Destroying the module is the orderly stop: it closes the port and exchanges the two stamps.
    module_.reset();
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("STARTED")), QStringLiteral("<null>"));
    EXPECT_NE(StatusValue(*repository_, QStringLiteral("SHUT_DOWN")), QStringLiteral("<null>"));
    EXPECT_THROW(HttpGet(port_, "/index.html"), std::runtime_error);  // nothing listens

    // A new data module answers again and starts the row afresh.
    module_ = std::make_unique<TMCDM>(Options());
    EXPECT_EQ(HttpGet(port_, "/images/logo.png").status, 200);
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("SHUT_DOWN")), QStringLiteral("<null>"));
    // Still one row after the second start, so the existing row was reused and no second one was
    // added.
    EXPECT_EQ(CountRows(*repository_, QStringLiteral("select count(*) from NODE_STATUS")), 1);
}

TEST_F(ConsoleDataModuleTest, BadPortFilesStopTheStartWithTheirError) {
    repository_ = TestRepository::Create(RepositoryKind::Sqlite);
    site_.UseRepository(*repository_);
    // Three texts that are no port: the right number followed by a line end, a number above 65535,
    // and an empty file. Even a single extra character is enough for a refusal.
    for (const QByteArray& text :
         {QByteArray::number(port_) + "\n", QByteArray("70000"), QByteArray("")}) {
        site_.WritePort(text);
        try {
            TMCDM module(Options());
            FAIL() << "started with port file " << text.toHex().constData();
        } catch (const TlyError& e) {
            // The message has to name the file, so that whoever reads the error knows what to
            // correct.
            EXPECT_TRUE(e.message().contains(QStringLiteral("port.ini"))) << e.what();
        }
    }
    QFile::remove(site_.SettingsFolder() + QStringLiteral("/port.ini"));
    EXPECT_THROW(TMCDM module(Options()), TlyError);
    // Nothing was registered: the repository was never opened.
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("STARTED")), QStringLiteral("<no row>"));
}

TEST_F(ConsoleDataModuleTest, APortInUseStopsTheStartAndTheFirstConsoleGoesOn) {
    Start();
    try {
        // Built from the same site, so it reads the same port file as the first console and asks
        // for a port already taken.
        TMCDM second(Options());
        FAIL() << "a second console started on a port in use";
    } catch (const TlyError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Could not bind socket"))) << e.what();
    }
    EXPECT_EQ(HttpGet(port_, "/images/logo.png").status, 200);
}

// A repository that cannot be reached at the start does not end it: the
// console answers "503", tries again, reports the failure once (and a
// reminder later), and serves once the repository answers.
TEST_F(ConsoleDataModuleTest, ARepositoryDownAtTheStartIsTriedAgainWhileRequestsGet503) {
    // Uses PostgreSQL because its server can refuse connections to one database, which makes the
    // repository unreachable and reachable again without losing its rows.
    repository_ = TestRepository::Create(RepositoryKind::PostgreSQL);
    site_.UseRepository(*repository_);
    const auto& server = tly::test::PostgresTestServer::Shared();
    // Runs in the database "postgres", since the repository's own database refuses connections for
    // part of the test.
    const auto allowConnections = [&](bool allow) {
        server.Psql(QStringLiteral("postgres"),
                    QStringLiteral("alter database \"%1\" allow_connections %2")
                        .arg(repository_->Database(), allow ? "true" : "false"));
    };
    allowConnections(false);
    // The reports arrive on a thread of the module while the test reads them, so both sides take
    // this lock. The helper below hands out a copy for the same reason.
    std::mutex reportsLock;  // guards reports
    std::vector<std::pair<QString, EventType>> reports;
    const auto reported = [&] {
        const std::lock_guard lock(reportsLock);
        return reports;
    };
    // Polls every 10 milliseconds for up to a minute of real time. It uses the steady clock
    // because the replaced clock stands still unless the test moves it.
    const auto eventually = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    TMCDMOptions options = Options();
    // With 20 milliseconds between attempts, the half second of sleep below leaves room for some
    // 25 of them; a report for each attempt could not be missed.
    options.repositoryRetryInterval = std::chrono::milliseconds(20);
    options.report = [&](const QString& text, EventType type) {
        const std::lock_guard lock(reportsLock);
        reports.emplace_back(text, type);
    };
    module_ = std::make_unique<TMCDM>(options);

    // The constructor has returned although the repository is down: the port is open, but the
    // module is not ready.
    EXPECT_FALSE(module_->Ready());
    const auto answer = HttpGet(port_, "/index.html");
    EXPECT_EQ(answer.status, 503);
    // Many attempts, one report.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].second, EventType::Warning);
    EXPECT_TRUE(reported()[0].first.startsWith(
        QStringLiteral("The repository cannot be reached; the console answers \"503\" and tries "
                       "again: ")))
        << reported()[0].first.toStdString();
    EXPECT_TRUE(reported()[0].first.contains(repository_->Database()))
        << reported()[0].first.toStdString();

    // A reminder once the interval has passed.
    Advance(std::chrono::seconds(TMCDM::kRepositoryReminder).count());
    ASSERT_TRUE(eventually([&] { return reported().size() == 2; }));
    // The reminder repeats the first report word for word and with the same type.
    EXPECT_EQ(reported()[1], reported()[0]);

    allowConnections(true);
    ASSERT_TRUE(eventually([&] { return module_->Ready(); }));
    // The count is read as soon as Ready turns true, so the report of the recovery has to be made
    // before that.
    ASSERT_EQ(reported().size(), 3u);
    EXPECT_EQ(reported()[2].first,
              QStringLiteral("The repository is reached again; the console answers requests"));
    EXPECT_EQ(reported()[2].second, EventType::Information);
    EXPECT_EQ(HttpGet(port_, "/index.html").status, 302);
    // The registration left out at the start was made up for once the repository answered.
    EXPECT_NE(StatusValue(*repository_, QStringLiteral("STARTED")), QStringLiteral("<null>"));
    EXPECT_NE(StatusValue(*repository_, QStringLiteral("STARTED")), QStringLiteral("<no row>"));
}

TEST_F(ConsoleDataModuleTest, LoginLogoutAndTheCookie) {
    Start();
    const HttpAnswer anonymous = HttpGet(port_, "/index.html");
    EXPECT_EQ(anonymous.status, 302);
    EXPECT_EQ(anonymous.Header("Location"), "/login.html");
    EXPECT_FALSE(anonymous.LoginCookie().has_value());

    // Differs from the right password in the case of one letter. The next request does the same
    // with the user name; neither may log in or set a cookie.
    const HttpAnswer wrong = HttpPostForm(port_, "/login.html", "username=admin&password=S3cret");
    EXPECT_EQ(wrong.status, 302);
    EXPECT_EQ(wrong.Header("Location"), "/login.html");
    EXPECT_FALSE(wrong.LoginCookie().has_value());
    EXPECT_EQ(
        HttpPostForm(port_, "/login.html", "username=Admin&password=s3cret").Header("Location"),
        "/login.html");

    const HttpAnswer right = HttpPostForm(port_, "/login.html", "username=admin&password=s3cret");
    EXPECT_EQ(right.status, 302);
    EXPECT_EQ(right.Header("Location"), "/index.html");
    // The anchors make the pattern cover the whole header, so an added or missing attribute fails
    // as well. The login's id is 64 hexadecimal digits.
    static const QRegularExpression cookie(
        QStringLiteral("\\ALoginName=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict\\z"));
    EXPECT_TRUE(cookie.match(QString::fromLatin1(right.Header("Set-Cookie"))).hasMatch())
        << right.Header("Set-Cookie").constData();
    const QByteArray id = *right.LoginCookie();

    const HttpAnswer page = HttpGet(port_, "/index.html", id);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Cache-Control"), "no-cache");
    // A page answer sets the cookie again with the same id; using a login does not change it.
    EXPECT_EQ(page.LoginCookie(), id);
    EXPECT_EQ(HttpGet(port_, "/", id).body, page.body);

    const HttpAnswer logout = PostWithToken(port_, "/logout.html", {}, id);
    EXPECT_EQ(logout.status, 302);
    EXPECT_EQ(logout.Header("Location"), "/login.html");
    EXPECT_EQ(logout.Header("Set-Cookie"), "LoginName=; Path=/; HttpOnly; SameSite=Strict");
    // The old id is sent once more by hand. A console that merely cleared the browser's cookie
    // would still accept it.
    EXPECT_EQ(HttpGet(port_, "/index.html", id).Header("Location"), "/login.html");
}

TEST_F(ConsoleDataModuleTest, OnlyTheLogoAndTheLoginPageAreOpenBeforeLogin) {
    Start();
    EXPECT_EQ(HttpGet(port_, "/images/logo.png").status, 200);
    EXPECT_EQ(HttpGet(port_, "/images/logo.png").Header("Content-Type"), "image/png");
    // Another picture from the same folder needs a login; the logo is an exception by itself and
    // not through its folder.
    EXPECT_EQ(HttpGet(port_, "/images/C.png").status, 302);
    EXPECT_EQ(HttpGet(port_, "/style.css").status, 302);
    // The right name and password in the address of a GET must not log in: the answer is the empty
    // form, without a cookie, and the table of logins stays empty.
    const HttpAnswer login = HttpGet(port_, "/login.html?username=admin&password=s3cret");
    EXPECT_EQ(login.status, 200);
    EXPECT_TRUE(login.body.contains("name=\"password\""));
    EXPECT_FALSE(login.LoginCookie().has_value());
    EXPECT_EQ(module_->Logins().Count(), 0);
}

// The file starts with a password in the older, unsalted form. A failed login must leave it as it
// is; the first right one rewrites it in the salted form, and the last login shows that the new
// form is accepted too.
TEST_F(ConsoleDataModuleTest, LegacyPasswordFileIsReplacedAtTheFirstLoginAndKeepsWorking) {
    site_.WriteSettingsFile(QStringLiteral("password.ini"), "5eb65d433a752f20d1da4eb86c784c8a");
    Start();
    EXPECT_TRUE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("Secret")).isEmpty());
    EXPECT_EQ(site_.ReadSettingsFile(QStringLiteral("password.ini")),
              "5eb65d433a752f20d1da4eb86c784c8a");
    EXPECT_FALSE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("secret")).isEmpty());
    // Four parts divided by colons: the method, the number of rounds, a salt of 32 hexadecimal
    // digits and a hash of 64.
    static const QRegularExpression salted(
        QStringLiteral("\\Apbkdf2-sha256:[0-9]+:[0-9a-f]{32}:[0-9a-f]{64}\\z"));
    const QByteArray stored = site_.ReadSettingsFile(QStringLiteral("password.ini"));
    EXPECT_TRUE(salted.match(QString::fromLatin1(stored)).hasMatch()) << stored.constData();
    // Part 1, counted from 0, is the number of rounds. It has to be at least 600000.
    EXPECT_GE(stored.split(':').value(1).toInt(), 600000);
    struct stat info {};
    ASSERT_EQ(
        ::stat(QFile::encodeName(site_.SettingsFolder() + QStringLiteral("/password.ini")), &info),
        0);
    // Reading and writing for the owner and nothing for the others; the replacement of the file
    // must not widen this.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("secret")).isEmpty());
}

TEST_F(ConsoleDataModuleTest, ChangeOfPasswordEndsTheUsersOtherLogins) {
    Start();
    // Two logins of the same user, as from two browsers. The change is made with the first, and
    // the second must end with it.
    const QByteArray mine = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    const QByteArray other = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    ASSERT_FALSE(mine.isEmpty());

    const HttpAnswer form = HttpGet(port_, "/changepassword.html", mine);
    EXPECT_EQ(form.status, 200);
    EXPECT_TRUE(form.body.contains("name=\"newpassword1\""));

    const QByteArray before = site_.ReadSettingsFile(QStringLiteral("password.ini"));
    // The new password is long enough, so the refusal can only come from the wrong old one. The
    // file is compared byte for byte to show that nothing was written.
    const HttpAnswer refused = PostWithToken(port_, "/changepassword.html",
                                             "oldpassword=wrong&newpassword1=n3w-pass1", mine);
    EXPECT_EQ(refused.Header("Location"), "/changepassword.html");
    EXPECT_EQ(site_.ReadSettingsFile(QStringLiteral("password.ini")), before);

    // The %20 is decoded to a space, which makes "n3w pass" exactly eight characters, the shortest
    // length allowed.
    const HttpAnswer changed = PostWithToken(port_, "/changepassword.html",
                                             "oldpassword=s3cret&newpassword1=n3w%20pass", mine);
    EXPECT_EQ(changed.status, 302);
    EXPECT_EQ(changed.Header("Location"), "/index.html");
    const std::optional<QByteArray> renewed = changed.LoginCookie();
    ASSERT_TRUE(renewed.has_value());
    // The browser that made the change stays logged in, but under a new id. The old id ends
    // together with the other login.
    EXPECT_NE(*renewed, mine);
    EXPECT_EQ(HttpGet(port_, "/index.html", *renewed).status, 200);
    EXPECT_EQ(HttpGet(port_, "/index.html", mine).Header("Location"), "/login.html");
    EXPECT_EQ(HttpGet(port_, "/index.html", other).Header("Location"), "/login.html");
    EXPECT_TRUE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
    EXPECT_FALSE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("n3w pass")).isEmpty());
}

TEST_F(ConsoleDataModuleTest, ANewPasswordNeedsEightCharacters) {
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    const QByteArray before = site_.ReadSettingsFile(QStringLiteral("password.ini"));
    struct Case {
        QByteArray newPassword;
        int status;
    };
    // Seven characters, seven outside ASCII (fourteen bytes), and eight.
    for (const Case& c : {Case{"1234567", 400}, Case{"%C3%A4%C3%B6%C3%BC%C3%9F%C3%A9%C3%A8%C3%A0", 400},
                          Case{"12345678", 302}}) {
        const HttpAnswer answer = PostWithToken(
            port_, "/changepassword.html", "oldpassword=s3cret&newpassword1=" + c.newPassword, id);
        EXPECT_EQ(answer.status, c.status) << c.newPassword.constData();
        // Each case sends "s3cret" as the old password, so the accepted one has to come last: once
        // it has gone through, the old password is no longer right.
        if (c.status == 400) {
            EXPECT_EQ(answer.body, "The new password must have at least 8 characters; nothing "
                                   "was changed.");
            EXPECT_EQ(site_.ReadSettingsFile(QStringLiteral("password.ini")), before);
        }
    }
    // The change ended the login under the earlier id, so the next request needs a new one.
    const QByteArray again = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("12345678"));
    EXPECT_FALSE(again.isEmpty());
    // A new password equal to the current one is refused too.
    const QByteArray kept = site_.ReadSettingsFile(QStringLiteral("password.ini"));
    const HttpAnswer same = PostWithToken(port_, "/changepassword.html",
                                          "oldpassword=12345678&newpassword1=12345678", again);
    EXPECT_EQ(same.status, 400);
    EXPECT_EQ(same.body,
              "The new password is the same as the current one; nothing was changed.");
    EXPECT_EQ(site_.ReadSettingsFile(QStringLiteral("password.ini")), kept);
}

TEST_F(ConsoleDataModuleTest, StateChangesFromAnotherSiteAreRefused) {
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    // Cookie and form token are both right here; the foreign Origin alone has to bring the
    // refusal. The next request shows the same for a foreign Referer.
    const HttpAnswer forged =
        PostWithToken(port_, "/logout.html", {}, id, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(forged.status, 403);
    // The new password is also too short, which would give 400. The 403 shows that the sender is
    // checked before the form.
    EXPECT_EQ(PostWithToken(port_, "/changepassword.html", "oldpassword=s3cret&newpassword1=x", id,
                            {{"Referer", "http://evil.example/form.html"}})
                  .status,
              403);
    EXPECT_TRUE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("x")).isEmpty());
    EXPECT_EQ(HttpGet(port_, "/index.html", id).status, 200);  // still logged in
    // The same requests from the console's own pages go through.
    const QByteArray self = "http://127.0.0.1:" + QByteArray::number(port_);
    EXPECT_EQ(PostWithToken(port_, "/logout.html", {}, id, {{"Referer", self + "/index.html"}})
                  .Header("Location"),
              "/login.html");
    // Reading pages from another site's links stays possible.
    const QByteArray again = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    // A page that is only read may be reached by a link from elsewhere, so the foreign Referer
    // does no harm with GET.
    EXPECT_EQ(HttpGet(port_, "/index.html", again, {{"Referer", "http://elsewhere/"}}).status, 200);
}

TEST_F(ConsoleDataModuleTest, StateChangesNeedAPostWithTheLoginsFormToken) {
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    const QByteArray other = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    const QByteArray token = FormToken(port_, id);
    // The tampered token below is cut at 63 characters, which relies on this length.
    ASSERT_EQ(token.size(), 64);
    ASSERT_NE(FormToken(port_, other), token);  // one token per login
    const QByteArray password = site_.ReadSettingsFile(QStringLiteral("password.ini"));
    struct Case {
        const char* what;
        QByteArray method;
        QByteArray target;
        QByteArray form;
        int status;
    };
    // Starts with "&" to follow a token. The case without a token drops that character with
    // mid(1).
    const QByteArray change = "&oldpassword=s3cret&newpassword1=another1";
    // Each case is wrong in one way: the method, a missing token, the token of another login, a
    // token in the address instead of the form, or a token with one changed digit. For the last,
    // the final digit becomes 1 if it was 0 and 0 otherwise, so it differs in every run.
    const std::vector<Case> cases{
        {"GET of the logout", "GET", "/logout.html?token=" + token, {}, 405},
        {"logout without token", "POST", "/logout.html", "x=1", 403},
        {"logout with another login's token", "POST", "/logout.html",
         "token=" + FormToken(port_, other), 403},
        {"logout with the token in the query", "POST", "/logout.html?token=" + token, "x=1", 403},
        {"password change without token", "POST", "/changepassword.html", change.mid(1), 403},
        {"password change with a wrong token", "POST", "/changepassword.html",
         "token=" + token.left(63) + (token.endsWith('0') ? "1" : "0") + change, 403},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer =
            c.method == "GET"
                ? HttpGet(port_, c.target, id)
                : HttpPostForm(port_, c.target, c.form, id);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // Checked after each case, because a refused request must leave both the login and the
        // password file untouched, and the later cases still use the same login.
        EXPECT_EQ(HttpGet(port_, "/index.html", id).status, 200) << c.what;  // still logged in
        EXPECT_EQ(site_.ReadSettingsFile(QStringLiteral("password.ini")), password) << c.what;
    }
    // The answer to a wrong method names the one that is allowed.
    EXPECT_EQ(HttpGet(port_, "/logout.html", id).Header("Allow"), "POST");
    // The form of the change of password is still read with GET, token filled in.
    EXPECT_EQ(FormTokenOf(HttpGet(port_, "/changepassword.html", id).body), token);
    // With the token, the logout goes through.
    EXPECT_EQ(HttpPostForm(port_, "/logout.html", "token=" + token, id).Header("Location"),
              "/login.html");
    EXPECT_EQ(HttpGet(port_, "/index.html", id).Header("Location"), "/login.html");
}

TEST_F(ConsoleDataModuleTest, FailedLoginsSlowDownFurtherAttempts) {
    Start();
    // Three failures are free and the fourth starts the delay, so four are needed before the right
    // password is refused.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("guess")).isEmpty());
    }
    // Refused unchecked while the delay runs, even with the right password.
    EXPECT_TRUE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
    // One second on the replaced clock is enough to end this first delay.
    Advance(1);
    EXPECT_FALSE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
}

// Runs the logins side by side, each on its own thread, but never more at
// once than one address may hold open (the listener closes the rest at
// once, more often the busier the machine); returns how many logged in.
int ParallelLogins(int count, const std::function<QByteArray(int)>& login) {
    constexpr int kMaxInFlight = 32;
    // Declared before the futures, so it is destroyed after them. A future from std::async waits
    // for its thread when destroyed, so no thread can use the semaphore after its end.
    std::counting_semaphore<kMaxInFlight> slots(kMaxInFlight);
    std::vector<std::future<QByteArray>> logins;
    for (int i = 0; i < count; ++i) {
        // Taken on the calling thread before the new one is created, so the loop itself waits once
        // 32 logins are under way.
        slots.acquire();
        logins.push_back(std::async(std::launch::async, [&slots, &login, i] {
            // Gives the slot back in a destructor, so it is freed even when the login throws;
            // otherwise the loop could wait forever.
            struct Release {
                std::counting_semaphore<kMaxInFlight>& s;
                ~Release() { s.release(); }
            } release{slots};
            return login(i);
        }));
    }
    int succeeded = 0;
    for (auto& result : logins) {
        // An empty id stands for a refused login. get() also passes on an exception from the
        // thread, so a broken connection ends the test and is not counted as a refusal.
        succeeded += result.get().isEmpty() ? 0 : 1;
    }
    return succeeded;
}

TEST_F(ConsoleDataModuleTest, ParallelWrongPasswordsAreCheckedOnlyUntilTheDelayStarts) {
    Start();
    // Derivations counts the password computations. Comparing the difference leaves out those made
    // while the module started.
    const qint64 before = module_->Credentials().Derivations();
    // All 32 may be under way at once. If a failure were counted only after its check, many could
    // slip through before the delay began; the other 28 must be refused without a computation.
    EXPECT_EQ(ParallelLogins(32,
                             [this](int) {
                                 return LoginAs(port_, QStringLiteral("admin"),
                                                QStringLiteral("guess"));
                             }),
              0);
    // Three free failures and the one that starts the delay.
    EXPECT_EQ(module_->Credentials().Derivations() - before, 4);
}

TEST_F(ConsoleDataModuleTest, FailuresFromOneAddressDoNotLockTheUserOutOfAnother) {
    Start();
    EXPECT_EQ(ParallelLogins(16,
                             [this](int) {
                                 return LoginFrom("127.0.0.2", port_, QStringLiteral("admin"),
                                                  QStringLiteral("guess"));
                             }),
              0);
    // The guessing address waits even with the right password ...
    EXPECT_TRUE(
        LoginFrom("127.0.0.2", port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
    // ... the administrator's own address does not.
    EXPECT_FALSE(
        LoginFrom("127.0.0.1", port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
}

TEST_F(ConsoleDataModuleTest, AFloodOfAddressesDoesNotFlushTheUsersThrottle) {
    pages_ = {};
    repository_ = TestRepository::Create(RepositoryKind::Sqlite);
    site_.UseRepository(*repository_);
    TMCDMOptions options = Options();
    // A small table of 20 addresses, which the 60 that follow would overflow three times.
    options.throttle.maxAddresses = 20;
    module_ = std::make_unique<TMCDM>(options);
    // Well past the three free failures, so this address has a delay running before the flood
    // begins. The clock is not moved, so the delay cannot run out by itself.
    for (int i = 0; i < 6; ++i) {
        LoginFrom("127.0.0.2", port_, QStringLiteral("admin"), QStringLiteral("guess"));
    }
    EXPECT_EQ(ParallelLogins(60,
                             [this](int i) {
                                 return LoginFrom("127.0.1." + QByteArray::number(i + 1), port_,
                                                  QStringLiteral("nobody"), QStringLiteral("x"));
                             }),
              0);
    EXPECT_LE(module_->Throttle().AddressRecords(), 20u);
    // Still refused with the right password: the flood has not pushed out the record of this
    // address. The next login shows that an address without failures is not made to wait.
    EXPECT_TRUE(
        LoginFrom("127.0.0.2", port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
    EXPECT_FALSE(
        LoginFrom("127.0.0.1", port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
}

TEST_F(ConsoleDataModuleTest, AnUnknownNameCostsTheSameDerivationAsAWrongPassword) {
    Start();
    struct Case {
        const char* name;
        QString user;
    };
    for (const Case& c : {Case{"configured name", QStringLiteral("admin")},
                          Case{"unknown name", QStringLiteral("nosuchuser")}}) {
        const qint64 before = module_->Credentials().Derivations();
        const HttpAnswer answer = HttpPostForm(
            port_, "/login.html", "username=" + c.user.toUtf8() + "&password=wrong");
        EXPECT_EQ(answer.Header("Location"), "/login.html") << c.name;
        // One computation in both cases. If an unknown name were refused without it, the faster
        // answer would tell which names exist.
        EXPECT_EQ(module_->Credentials().Derivations() - before, 1) << c.name;
    }
}

// The console's records in the event log of the site.
std::vector<EventRecord> AuditRecords(const TConsoleSite& site) {
    std::vector<EventRecord> records;
    for (const EventRecord& record : ReadEventLogFile(site.EventLogPath())) {
        // The site's event log can hold records of other sources, so only those under the
        // console's name are kept, in the order of the file.
        if (record.source == kApplication) {
            records.push_back(record);
        }
    }
    return records;
}

TEST_F(ConsoleDataModuleTest, TheAuditTrailTellsWhoFromWhereAndWhatButNoPassword) {
    Start();
    // Four failures start the delay, so the login after them is refused unchecked although its
    // password is right, and it must be recorded in those words.
    for (int i = 0; i < 4; ++i) {
        LoginFrom("127.0.0.3", port_, QStringLiteral("admin"), QStringLiteral("guess-one"));
    }
    LoginFrom("127.0.0.3", port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    LoginAs(port_, QStringLiteral("evil\nname"), QStringLiteral("guess-two"));
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    PostWithToken(port_, "/changepassword.html", "oldpassword=bad-old&newpassword1=n3w-secret",
                  id);
    PostWithToken(port_, "/changepassword.html", "oldpassword=s3cret&newpassword1=n3w-secret", id);
    // Stopping the module writes the last record, so the log is read only after this.
    module_.reset();

    struct Expected {
        EventType type;
        QString user;
        QString address;
        QString what;
    };
    const QString self = QStringLiteral("127.0.0.1");
    const QString other = QStringLiteral("127.0.0.3");
    const QString admin = QStringLiteral("user \"admin\"");
    const QString failed = QStringLiteral("Failed login");
    // One entry for each action above, in the same order, with the start in front and the stop at
    // the end. An empty user marks a record that belongs to no request.
    std::vector<Expected> expected{
        {EventType::Information, {}, {}, QStringLiteral("started, listening on port %1").arg(port_)},
        {EventType::AuditFailure, admin, other, failed},
        {EventType::AuditFailure, admin, other, failed},
        {EventType::AuditFailure, admin, other, failed},
        {EventType::AuditFailure, admin, other, failed},
        {EventType::AuditFailure, admin, other, QStringLiteral("refused unchecked")},
        // A line break in a name cannot start a record of its own.
        {EventType::AuditFailure, QStringLiteral("user \"evil\\x0aname\""), self, failed},
        {EventType::AuditSuccess, admin, self, QStringLiteral("Login of")},
        {EventType::AuditFailure, admin, self, QStringLiteral("Failed change of password")},
        {EventType::AuditSuccess, admin, self, QStringLiteral("Password of the management console changed")},
        {EventType::Information, {}, {}, QStringLiteral("The management console stopped")},
    };
    const std::vector<EventRecord> records = AuditRecords(site_);
    // Ends the test on a different number of records, since the loop below uses one index for both
    // lists.
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const QString& text = records[i].text;
        EXPECT_EQ(records[i].type, expected[i].type) << qPrintable(text);
        // A record without a user must not contain " from " at all; the others must name the user
        // directly before it and contain the address.
        const bool who = expected[i].user.isEmpty()
                             ? !text.contains(QStringLiteral(" from "))
                             : text.contains(expected[i].user + QStringLiteral(" from ")) &&
                                   text.contains(expected[i].address);
        EXPECT_TRUE(who && text.contains(expected[i].what))
            << "record " << i << ": " << qPrintable(text);
        // Each secret is looked for in each record, wrong guesses included: a mistyped password is
        // often close to the right one.
        for (const char* secret : {"guess-one", "guess-two", "s3cret", "bad-old", "n3w-secret"}) {
            EXPECT_FALSE(text.contains(QLatin1String(secret))) << qPrintable(text);
        }
    }
}

TEST_F(ConsoleDataModuleTest, AFloodOfFailedLoginsIsAuditedWithinTheLimit) {
    Start();
    const size_t before = AuditRecords(site_).size();
    // All from one address and within one window, as the clock does not move. Refusals made
    // unchecked count towards the limit as well.
    EXPECT_EQ(ParallelLogins(100,
                             [this](int) {
                                 return LoginAs(port_, QStringLiteral("nobody"),
                                                QStringLiteral("x"));
                             }),
              0);
    const size_t limit = TConsoleAudit::kDefaultLimit;
    EXPECT_EQ(AuditRecords(site_).size() - before, limit);
    // The next window first tells how many were left out.
    Advance(TConsoleAudit::kDefaultWindow.count());
    LoginAs(port_, QStringLiteral("nobody"), QStringLiteral("x"));
    const std::vector<EventRecord> records = AuditRecords(site_);
    // The limit, then the summary, then the new failure: two more than the limit. The summary is
    // therefore the last record but one.
    ASSERT_EQ(records.size() - before, limit + 2);
    const EventRecord& summary = records[records.size() - 2];
    EXPECT_EQ(summary.type, EventType::Warning);
    // 100 failures less the 30 that were written leave 70.
    EXPECT_TRUE(summary.text.startsWith(QStringLiteral("70 more audit records")))
        << qPrintable(summary.text);
}

// A flood of failures from one address hides neither a login, nor an
// administrative action, nor the failures of another address; what was left
// out is told once the window has closed, without waiting for another record.
TEST_F(ConsoleDataModuleTest, AFloodOfFailuresHidesNoLoginNoActionAndNoOtherAddress) {
    Start();
    const size_t before = AuditRecords(site_).size();
    // Ten more than the limit of 30, sent one after the other from a single address.
    for (int i = 0; i < 40; ++i) {
        LoginFrom("127.0.0.3", port_, QStringLiteral("nobody"), QStringLiteral("x"));
    }
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    PostWithToken(port_, "/changepassword.html", "oldpassword=s3cret&newpassword1=n3w-secret", id);
    LoginFrom("127.0.0.4", port_, QStringLiteral("nobody"), QStringLiteral("y"));
    // Reads the log anew at each call and drops the records written before the flood, so the
    // counts cover this test's actions alone.
    const auto since = [&] {
        std::vector<EventRecord> records = AuditRecords(site_);
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
        return records;
    };
    const auto count = [&](EventType type, const QString& part) {
        const auto records = since();
        return std::count_if(records.begin(), records.end(), [&](const EventRecord& r) {
            return r.type == type && r.text.contains(part);
        });
    };
    EXPECT_EQ(count(EventType::AuditFailure, QStringLiteral(" from 127.0.0.3")),
              TConsoleAudit::kDefaultLimit);
    EXPECT_EQ(
        count(EventType::AuditSuccess, QStringLiteral("Login of user \"admin\" from 127.0.0.1")),
        1);
    EXPECT_EQ(count(EventType::AuditSuccess,
                    QStringLiteral("Password of the management console changed by user "
                                   "\"admin\" from 127.0.0.1")),
              1);
    EXPECT_EQ(count(EventType::AuditFailure, QStringLiteral(" from 127.0.0.4")), 1);
    // While the window is open nothing is said yet about left-out records.
    EXPECT_EQ(count(EventType::Warning, QStringLiteral("more audit records")), 0);

    Advance(TConsoleAudit::kDefaultWindow.count());
    const QString summary = QStringLiteral(
        "10 more audit records of the management console from 127.0.0.3 were left out");
    // No request is sent here, so the module has to write the summary by itself. It gets up to 500
    // times 10 milliseconds, five seconds of real time.
    for (int i = 0; i < 500 && count(EventType::Warning, summary) == 0; ++i) {
        QThread::msleep(10);
    }
    EXPECT_EQ(count(EventType::Warning, summary), 1);
    // One summary in total: the other address left nothing out and gets none.
    EXPECT_EQ(count(EventType::Warning, QStringLiteral("more audit records")), 1);
}

TEST_F(ConsoleDataModuleTest, IdleLoginsExpireAfterTheSettingsIdleTime) {
    site_.WriteSettingInteger(TMCDM::kLoginIdleMinutesPath, 10);
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    // Nine minutes twice make 18, more than the idle time of 10, so the second request works only
    // because the first began the time anew. A pause of exactly 10 minutes then ends the login.
    Advance(9 * 60);
    EXPECT_EQ(HttpGet(port_, "/index.html", id).status, 200);
    Advance(9 * 60);
    EXPECT_EQ(HttpGet(port_, "/index.html", id).status, 200);
    Advance(10 * 60);
    EXPECT_EQ(HttpGet(port_, "/index.html", id).Header("Location"), "/login.html");
}

TEST_F(ConsoleDataModuleTest, LoginsEndAfterTheirLifetimeHoweverOftenUsed) {
    site_.WriteSettingInteger(TMCDM::kLoginIdleMinutesPath, 30);
    site_.WriteSettingInteger(TMCDM::kLoginLifetimeMinutesPath, 60);
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    // Requests after 29 and 58 minutes keep the login from being idle for 30. Two minutes later it
    // reaches the lifetime of 60 and ends, although it was used just before.
    for (int i = 0; i < 2; ++i) {
        Advance(29 * 60);
        EXPECT_EQ(HttpGet(port_, "/index.html", id).status, 200) << "after " << (i + 1) * 29;
    }
    Advance(2 * 60);
    EXPECT_EQ(HttpGet(port_, "/index.html", id).Header("Location"), "/login.html");
    // Without the setting a login lives twelve hours.
    EXPECT_EQ(TLoginTable::kDefaultLifetime, std::chrono::hours(12));
}

TEST_F(ConsoleDataModuleTest, TheCookieIsSecureWhenTheSettingsSayTls) {
    site_.WriteSettingInteger(TMCDM::kReachedThroughTlsPath, 1);
    Start();
    const HttpAnswer right = HttpPostForm(port_, "/login.html", "username=admin&password=s3cret");
    // The same cookie as without the setting, with "; Secure" at the end. The requests below check
    // that it is also there when the cookie is renewed and when it is cleared.
    static const QRegularExpression cookie(QStringLiteral(
        "\\ALoginName=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Secure\\z"));
    EXPECT_TRUE(cookie.match(QString::fromLatin1(right.Header("Set-Cookie"))).hasMatch())
        << right.Header("Set-Cookie").constData();
    const QByteArray id = *right.LoginCookie();
    EXPECT_TRUE(HttpGet(port_, "/index.html", id).Header("Set-Cookie").endsWith("; Secure"));
    EXPECT_TRUE(
        PostWithToken(port_, "/logout.html", {}, id).Header("Set-Cookie").endsWith("; Secure"));
}

TEST_F(ConsoleDataModuleTest, EveryAnswerForbidsFramingAndSniffingAndLoggedInPagesAreNotKept) {
    // A handler that throws. Its answer is written on another path than a normal page and must
    // carry the same headers.
    pages_.Register(QStringLiteral("/fails.html"), [](TMCDM&, const TConsoleRequest&,
                                                       TConsoleResponse&) {
        throw TlyError(QStringLiteral("failed"));
    });
    pages_.Register(QStringLiteral("/page.html"),
                    [](TMCDM&, const TConsoleRequest&, TConsoleResponse& response) {
                        response.SendPage(QStringLiteral("<p>page</p>"));
                    });
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    struct Case {
        QByteArray target;
        QByteArray cookie;
        int status;
        QByteArray cacheControl;
    };
    // Pages made for a logged-in user must not be kept by the browser (no-store), and that
    // includes a failed one. Files and the login page may be kept but have to be checked again
    // (no-cache), and a redirect has no such header.
    for (const Case& c : {Case{"/login.html", {}, 200, "no-cache"},
                          Case{"/images/logo.png", {}, 200, "no-cache"},
                          Case{"/index.html", {}, 302, ""},
                          Case{"/page.html", id, 200, "no-store"},
                          Case{"/changepassword.html", id, 200, "no-store"},
                          Case{"/style.css", id, 200, "no-cache"},
                          Case{"/no-such-page.html", id, 404, "no-cache"},
                          Case{"/fails.html", id, 500, "no-store"}}) {
        const HttpAnswer answer = HttpGet(port_, c.target, c.cookie);
        const char* what = c.target.constData();
        EXPECT_EQ(answer.status, c.status) << what;
        EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY") << what;
        EXPECT_EQ(answer.Header("Content-Security-Policy"), "frame-ancestors 'none'") << what;
        EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << what;
        EXPECT_EQ(answer.Header("Referrer-Policy"), "same-origin") << what;
        EXPECT_EQ(answer.Header("Cache-Control"), c.cacheControl) << what;
    }
}

TEST_F(ConsoleDataModuleTest, StaticFilesStayInsideTheHtmlFolder) {
    Start();
    // A link inside the folder that points out of it. Its own path looks harmless, so it is
    // refused only if the target of the link is looked at.
    ASSERT_TRUE(QFile::link(site_.SettingsFolder() + QStringLiteral("/password.ini"),
                            site_.HtmlFolder() + QStringLiteral("/secret.txt")));
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    // Ways out of the folder: plain dots, encoded dots, a mix of both cases below an existing
    // folder, and the link. The last target differs from the real page in letter case alone and
    // must not be found either.
    for (const QByteArray& target :
         {QByteArray("/../Settings/password.ini"), QByteArray("/%2e%2e/Settings/password.ini"),
          QByteArray("/images/%2E%2E/%2e%2e/Settings/password.ini"), QByteArray("/secret.txt"),
          QByteArray("/Index.html")}) {
        const HttpAnswer answer = HttpGet(port_, target, id);
        EXPECT_EQ(answer.status, 404) << target.constData();
        // The stored password begins with this word, so finding it would mean that the file was
        // sent.
        EXPECT_FALSE(answer.body.contains("pbkdf2")) << target.constData();
    }
    const HttpAnswer missing = HttpGet(port_, "/nothing.html", id);
    EXPECT_EQ(missing.body, "The requested URL /nothing.html was not found on this server.");
    const HttpAnswer script = HttpGet(port_, "/%3Cscript%3Ex%3C/script%3E", id);
    EXPECT_EQ(script.status, 404);
    // The path is decoded for the message and then escaped, so it cannot act as markup in the
    // answer.
    EXPECT_EQ(script.body,
              "The requested URL /&lt;script&gt;x&lt;/script&gt; was not found on this server.");

    const HttpAnswer css = HttpGet(port_, "/style.css", id);
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=UTF-8");
    EXPECT_EQ(css.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(HttpGet(port_, "/scripts/sortable.js", id).Header("Content-Type"),
              "text/javascript; charset=UTF-8");
    // Copies the style sheet under a name in capitals. It is sent with the same content but not as
    // text/css, because the ending is compared with its letter case.
    QFile::copy(site_.HtmlFolder() + QStringLiteral("/style.css"),
                site_.HtmlFolder() + QStringLiteral("/UPPER.CSS"));
    const HttpAnswer upper = HttpGet(port_, "/UPPER.CSS", id);
    EXPECT_EQ(upper.status, 200);
    EXPECT_NE(upper.Header("Content-Type"), "text/css; charset=UTF-8");
    EXPECT_EQ(upper.body, css.body);
}

TEST_F(ConsoleDataModuleTest, RegisteredPagesAnswerTheirExactPathOnAConnectionOfTheirOwn) {
    // Both flags start with the value that fails the test, so a handler that never ran cannot pass
    // for a good result.
    std::atomic<bool> lockHeld{true};
    std::atomic<bool> ownConnection{false};
    pages_.Register(
        QStringLiteral("/probe.html"),
        [&](TMCDM& dm, const TConsoleRequest& request, TConsoleResponse& response) {
            // The module's lock stays free for the heartbeat and the others.
            bool taken = false;
            // Tried from a second thread, as that is the position the heartbeat and the other
            // requests are in. Joining it makes its result readable here.
            std::thread other([&dm, &taken] {
                taken = dm.Lock().tryLock();
                if (taken) {
                    dm.Lock().unlock();
                }
            });
            other.join();
            lockHeld = !taken;
            // Called on TMCDM, adc() gives the connection of the request; through the base class
            // it gives the module's own. Different addresses show that the page does not share the
            // module's connection.
            ownConnection = &dm.adc() != &static_cast<TMDMParent&>(dm).adc();
            TPageTemplate page(QStringLiteral("<p>#v#</p>"));
            // ReplaceText escapes the value, so the <b> from the address is expected as &lt;b&gt;
            // in the answer.
            page.ReplaceText(QStringLiteral("#v#"), request.Value(QStringLiteral("v")));
            response.SendPage(page.Text());
        });
    pages_.Register(QStringLiteral("/fails.html"),
                    [](TMCDM& dm, const TConsoleRequest&, TConsoleResponse&) {
                        // Fails inside the database driver; the answer must be the fixed text and
                        // not the driver's message.
                        DbQuery(dm.adc(), QStringLiteral("select * from NO_SUCH_TABLE")).Execute();
                    });
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    const HttpAnswer page = HttpGet(port_, "/probe.html?v=%3Cb%3E", id);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>&lt;b&gt;</p>");
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_FALSE(lockHeld);
    EXPECT_TRUE(ownConnection);
    // The path has to match in letter case too.
    EXPECT_EQ(HttpGet(port_, "/PROBE.html", id).status, 404);
    EXPECT_EQ(HttpGet(port_, "/probe.html").Header("Location"), "/login.html");

    const HttpAnswer failed = HttpGet(port_, "/fails.html", id);
    EXPECT_EQ(failed.status, 500);
    // The driver's text stays out of the answer.
    EXPECT_EQ(failed.body, HtmlEscape(TMCDM::kRequestFailedText).toUtf8());
    EXPECT_EQ(HttpGet(port_, "/probe.html?v=1", id).status, 200);  // and the console goes on
}

TEST_F(ConsoleDataModuleTest, LoginsAndStaticFilesDoNotWaitForAPageThatHoldsTheLock) {
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future can be copied into the handler, which may be called several times in
    // principle, while a plain one could only be moved.
    std::shared_future<void> released = release.get_future().share();
    pages_.Register(
        QStringLiteral("/slow.html"),
        [&entered, released](TMCDM&, const TConsoleRequest&, TConsoleResponse& response) {
            // Tells the test that the handler is running. A promise can be fulfilled once, so this
            // page may be asked for only once in a test.
            entered.set_value();
            released.wait();
            response.SendPage(QStringLiteral("done"));
        });
    Start();
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    std::future<HttpAnswer> slow =
        std::async(std::launch::async, [this, id] { return HttpGet(port_, "/slow.html", id); });
    // Without this wait the requests below could be answered before the slow page has even begun,
    // and would prove nothing.
    entered.get_future().wait();

    // The page holds the data module's lock now.
    EXPECT_FALSE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret")).isEmpty());
    EXPECT_TRUE(LoginAs(port_, QStringLiteral("admin"), QStringLiteral("nope")).isEmpty());
    EXPECT_EQ(HttpGet(port_, "/images/logo.png").status, 200);
    EXPECT_EQ(HttpGet(port_, "/style.css", id).status, 200);
    // A wait of zero only asks for the state: the slow page is still open, so the answers above
    // came while it was blocked.
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release.set_value();
    EXPECT_EQ(slow.get().body, "done");
}

TEST_F(ConsoleDataModuleTest, ASlowPageDoesNotHoldUpTheOtherPages) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Counts the rows of NODE_STATUS. The console's own row is the only one, so the result is "1".
    const auto count = [](DbConnection& connection) {
        DbQuery q(connection, QStringLiteral("select count(*) from NODE_STATUS"));
        q.Execute();
        q.Next();
        return q.Field(0).AsString();
    };
    pages_.Register(QStringLiteral("/slow.html"),
                    [&, released](TMCDM& dm, const TConsoleRequest&, TConsoleResponse& response) {
                        // Holds its repository connection, a statement read,
                        // until the test lets it go.
                        const QString rows = count(dm.adc());
                        // Signalled only after the query, so the page already has its connection
                        // in use when the test goes on.
                        entered.set_value();
                        released.wait();
                        response.SendPage(QStringLiteral("slow ") + rows);
                    });
    pages_.Register(QStringLiteral("/count.html"),
                    [&](TMCDM& dm, const TConsoleRequest&, TConsoleResponse& response) {
                        response.SendPage(count(dm.adc()));
                    });
    // Started after both pages are registered, as the registry is handed over here.
    Start(RepositoryKind::PostgreSQL);
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    std::future<HttpAnswer> slow =
        std::async(std::launch::async, [this, id] { return HttpGet(port_, "/slow.html", id); });
    entered.get_future().wait();

    // Other pages are answered while the slow one is still open; a guard
    // against a hang, not a measurement.
    std::future<std::vector<HttpAnswer>> others = std::async(std::launch::async, [this, id] {
        std::vector<HttpAnswer> answers;
        for (int i = 0; i < 3; ++i) {
            answers.push_back(HttpGet(port_, "/count.html", id));
        }
        return answers;
    });
    // Limited to a minute, so a console that serves one page at a time gives a failed check and no
    // endless wait.
    const bool answered = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the other pages waited for the slow one";
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Comes before others.get(). If the other pages were stuck behind the slow one, they could
    // finish now and the test would still end.
    release.set_value();
    for (const HttpAnswer& answer : others.get()) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "1");
    }
    const HttpAnswer slowAnswer = slow.get();
    EXPECT_EQ(slowAnswer.status, 200);
    EXPECT_EQ(slowAnswer.body, "slow 1");
}

TEST_F(ConsoleDataModuleTest, AStreamedPageGivesItsConnectionBackOnceItIsWritten) {
    // One listener thread: one repository connection in the pool.
    listenerThreads_ = 1;
    pages_.Register(QStringLiteral("/stream.html"),
                    [](TMCDM& dm, const TConsoleRequest&, TConsoleResponse& response) {
                        // The handler only stores this function; the query runs later, when the
                        // answer is written. The connection therefore has to stay with the answer
                        // until then.
                        response.StreamPage([&dm](const TConsoleResponse::Writer& write) {
                            DbQuery q(dm.adc(), QStringLiteral("select count(*) from NODE_STATUS"));
                            q.Execute();
                            q.Next();
                            write(q.Field(0).AsString().toUtf8());
                        });
                    });
    for (const RepositoryKind kind : {RepositoryKind::Sqlite, RepositoryKind::PostgreSQL}) {
        Start(kind);
        // Puts the login straight into the table, because the test calls the request routine
        // itself and sends nothing over HTTP.
        const QString login = module_->Logins().Add(QStringLiteral("admin"));
        const TConsoleRequest request(
            QStringLiteral("GET"), "/stream.html",
            {{QStringLiteral("Cookie"), QStringLiteral("LoginName=") + login}}, {},
            QStringLiteral("127.0.0.1"));
        // Plays the part of the HTTP server: it runs the request and then, if the page is
        // streamed, lets the producer write the body.
        const auto answer = [this, &request](TConsoleResponse& response) {
            module_->IdHTTPServerCommandGet(request, response);
            QByteArray body;
            if (response.producer) {
                response.producer([&body](const QByteArray& bytes) { body += bytes; });
            }
            return body;
        };
        // The first page is written out; its answer is still held, as the
        // HTTP server holds it while it sends the answer's end.
        auto first = std::make_unique<TConsoleResponse>();
        ASSERT_EQ(answer(*first), "1");
        ASSERT_EQ(first->status, 200);
        // The next page finds the connection free. A guard against a hang,
        // not a measurement: without the connection it waits for the first
        // answer to be dropped.
        std::future<QByteArray> second = std::async(std::launch::async, [&answer] {
            TConsoleResponse response;
            return answer(response);
        });
        // The pool has one connection, so the second page can finish only if the first gave it
        // back after writing, although the first answer still exists.
        const bool answered = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the next page waited for the written page's connection";
        // Dropped only after the wait has been judged. On a failure this frees the connection, so
        // that the second page can end and get() returns.
        first.reset();
        EXPECT_EQ(second.get(), "1");
        // The next kind of repository needs the port and a new module, so the old one has to be
        // gone first.
        module_.reset();
    }
}

TEST_F(ConsoleDataModuleTest, TheHeartbeatRunsAtMostEveryFewSeconds) {
    Start();
    const QString first = StatusValue(*repository_, QStringLiteral("LAST_HART_BEAT"));
    // Two seconds are too early for a new heartbeat; with the three added below, five have passed
    // and one is due.
    Advance(2);
    EXPECT_EQ(HttpGet(port_, "/images/logo.png").status, 200);
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("LAST_HART_BEAT")), first);
    Advance(3);
    EXPECT_EQ(HttpGet(port_, "/images/logo.png").status, 200);
    // Read directly after a request, so the beat has to be written in the course of that request.
    const QString second = StatusValue(*repository_, QStringLiteral("LAST_HART_BEAT"));
    EXPECT_NE(second, first);
    // A heartbeat changes its own column only; the start time stays.
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("STARTED")), first);
    // The clock has not moved since the last beat, so a further request must not write another.
    EXPECT_EQ(HttpGet(port_, "/login.html").status, 200);
    EXPECT_EQ(StatusValue(*repository_, QStringLiteral("LAST_HART_BEAT")), second);
}

TEST_F(ConsoleDataModuleTest, ALostRepositoryConnectionIsReopenedOnce) {
    int pageRuns = 0;
    pages_.Register(QStringLiteral("/count.html"),
                    [&pageRuns](TMCDM& dm, const TConsoleRequest&, TConsoleResponse& response) {
                        ++pageRuns;
                        DbQuery q(dm.adc(), QStringLiteral("select count(*) from NODE_STATUS"));
                        q.Execute();
                        q.Next();
                        response.SendPage(q.Field(0).AsString());
                    });
    Start(RepositoryKind::PostgreSQL);
    const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
    ASSERT_EQ(HttpGet(port_, "/count.html", id).body, "1");
    // Ends the other sessions on the repository's database, as a restart of the server would. The
    // session that runs the statement leaves itself out.
    auto killConsoleSessions = [this] {
        tly::test::PostgresTestServer::Shared().Psql(
            repository_->Database(),
            QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity where datname = "
                           "current_database() and pid <> pg_backend_pid()"));
    };

    // With the heartbeat due, the request itself finds the loss and goes on.
    killConsoleSessions();
    // Ten seconds make the heartbeat due. It meets the dead connection first and reopens it, so
    // the page after it does not notice the loss.
    Advance(10);
    EXPECT_EQ(HttpGet(port_, "/count.html", id).body, "1");

    // Without it, the failing request answers 500 and the next one works.
    killConsoleSessions();
    // The clock has not moved, so no heartbeat runs ahead of the page. The page itself meets the
    // dead connection and fails, and the next request already has a working one.
    const HttpAnswer failed = HttpGet(port_, "/count.html", id);
    EXPECT_EQ(failed.status, 500);
    const HttpAnswer after = HttpGet(port_, "/count.html", id);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "1");
}

TEST_F(ConsoleDataModuleTest, RepositoryTypeComesFromTheSettingsOrTheProbes) {
    struct Case {
        RepositoryKind kind;
        QString dbType;
        QString type;
    };
    // "PostgreSql" is a known setting and is kept as written. "PostgreSQL" is not known in that
    // spelling, so the probes decide and give the name in capitals. The MariaDB cases show the
    // same for "MySql" and "MySQL".
    std::vector<Case> cases{
        {RepositoryKind::PostgreSQL, QStringLiteral("PostgreSQL"), QStringLiteral("POSTGRESQL")},
        {RepositoryKind::PostgreSQL, QStringLiteral("PostgreSql"), QStringLiteral("PostgreSql")},
        {RepositoryKind::Sqlite, QStringLiteral("MS Access"), QStringLiteral("MS Access")},
    };
    // These cases are added only where a MariaDB server is there to test with.
    if (TestRepository::Available(RepositoryKind::MariaDB)) {
        cases.push_back(
            {RepositoryKind::MariaDB, QStringLiteral("MySQL"), QStringLiteral("MYSQL")});
        cases.push_back(
            {RepositoryKind::MariaDB, QStringLiteral("MySql"), QStringLiteral("MySql")});
    }
    for (const Case& c : cases) {
        Start(c.kind, c.dbType);
        EXPECT_EQ(module_->FRepositoryType, c.type) << c.dbType.toStdString();
        // The probes leave the connection usable.
        Advance(10);
        // The heartbeat is due and writes to the repository, so a connection left broken by a
        // failed probe would show up here.
        EXPECT_NO_THROW(module_->HartBeat());
        EXPECT_EQ(HttpGet(port_, "/images/logo.png").status, 200);
        module_.reset();
    }
}

TEST_F(ConsoleDataModuleTest, ProbesOfAnOleDbTextFindThePostgreSqlRepository) {
    repository_ = TestRepository::Create(RepositoryKind::PostgreSQL);
    // The type "OLEDB" says nothing about the database behind the text, so the module has to find
    // it out by probing.
    site_.WriteRepository(QStringLiteral("OLEDB"), repository_->OdbcConnectionString(), {}, {});
    module_ = std::make_unique<TMCDM>(Options());
    EXPECT_EQ(module_->FRepositoryType, QStringLiteral("POSTGRESQL"));
    // Only the PostgreSQL probe may succeed; a second one that did could give another type,
    // depending on the order.
    EXPECT_FALSE(module_->IsRepositoryTypeMySQL());
    EXPECT_TRUE(module_->IsRepositoryTypePostgreSQL());
    EXPECT_FALSE(module_->IsRepositoryTypeInterbase());
    EXPECT_FALSE(module_->IsRepositoryTypeMSAccess());
    EXPECT_FALSE(module_->IsRepositoryTypeOracle());
    EXPECT_FALSE(module_->IsRepositoryTypeMSSqlServer());
    EXPECT_NO_THROW(module_->HartBeat());

    // The folder of SQL files is found whatever its letter case.
    QDir().mkpath(site_.Folder() + QStringLiteral("/data/PostgreSql"));
    // The type is "POSTGRESQL" and the folder is "PostgreSql". The path returned has the folder's
    // real spelling, which a case-sensitive file system needs.
    EXPECT_EQ(module_->SqlFileName(QStringLiteral("11_sql.txt")),
              site_.Folder() + QStringLiteral("/data/PostgreSql/11_sql.txt"));
}

TEST_F(ConsoleDataModuleTest, NoProbeSucceedingOnTheFileRepositoryGivesMsAccess) {
    repository_ = TestRepository::Create(RepositoryKind::Sqlite);
    site_.WriteRepository(QStringLiteral("OLEDB"), repository_->OdbcConnectionString(), {}, {});
    module_ = std::make_unique<TMCDM>(Options());
    // The name used when no probe succeeds. The Access probe fails on this file as well, as the
    // next check shows, so its result must not be taken as the same question as FRepositoryType.
    EXPECT_EQ(module_->FRepositoryType, QStringLiteral("MS Access"));
    EXPECT_FALSE(module_->IsRepositoryTypeMSAccess());
}

TEST_F(ConsoleDataModuleTest, ManyBrowsersAtOnce) {
    Start();
    std::vector<std::future<bool>> browsers;
    // Eight threads, each with its own login, ten rounds of three requests and a logout. A thread
    // stops at its first failure, and its false is reported by the loop below.
    for (int i = 0; i < 8; ++i) {
        browsers.push_back(std::async(std::launch::async, [this] {
            const QByteArray id = LoginAs(port_, QStringLiteral("admin"), QStringLiteral("s3cret"));
            bool ok = !id.isEmpty();
            for (int j = 0; j < 10 && ok; ++j) {
                ok = HttpGet(port_, "/index.html", id).status == 200 &&
                     HttpGet(port_, "/images/C.png", id).status == 200 &&
                     HttpGet(port_, "/images/logo.png").status == 200;
            }
            return ok && PostWithToken(port_, "/logout.html", {}, id).status == 302;
        }));
    }
    for (auto& browser : browsers) {
        EXPECT_TRUE(browser.get());
    }
    // Each browser ended its own login, so none may be left over.
    EXPECT_EQ(module_->Logins().Count(), 0);
}

// The base data module's own operations on the file repository.
TEST_F(ConsoleDataModuleTest, IdentifiersConnectionsAndStatementRoutines) {
    Start();
    // The calls below go to the module directly and use its own connection, so the lock keeps the
    // heartbeat away from it meanwhile.
    const QMutexLocker lock(&module_->Lock());
    const std::int32_t first = module_->GetID(TMDMParent::kSqlExecutionHistoryIdType);
    EXPECT_EQ(module_->GetID(TMDMParent::kSqlExecutionHistoryIdType), first + 1);
    // The generator's row holds the number handed out last, not the next one.
    EXPECT_EQ(
        CountRows(*repository_, QStringLiteral("select ID from ID_GENERATOR where ID_TYPE = 10")),
        first + 1);
    // An unknown type throws. The open transaction has to be ended as well, and the next number is
    // first + 2, so the failure used none up.
    EXPECT_THROW(module_->GetID(999), TlyError);
    EXPECT_FALSE(module_->adc().InTransaction());
    EXPECT_EQ(module_->GetID(TMDMParent::kSqlExecutionHistoryIdType), first + 2);

    const TReaderConnection none = module_->GetConnection(424242);
    // An unknown object gives a record of defaults and no error: type dsNone, id 0, a line feed as
    // row delimiter and no quote.
    EXPECT_EQ(none.ConnectionType, TDataSourceType::dsNone);
    EXPECT_EQ(none.ConnectionID, 0);
    EXPECT_EQ(none.RDelimiter, QString(QChar(10)));
    EXPECT_TRUE(none.RQuote.isEmpty());

    // Adds the connections 1077 and 1078 for the objects 77 and 78, so that the number of a
    // connection and that of its object cannot be mistaken for each other.
    for (int objectId : {77, 78}) {
        module_->adc().Execute(
            QStringLiteral("insert into CONNECTIONS (CONNECTION_ID, CONNECTION_TYPE, OBJECT_ID, "
                           "CONNECTION_NAME, CREATED, CHANGED, CHANGED_BY) values (:ID, 321, :OID, "
                           "'c', :T, :T, 'tester')"),
            {{QStringLiteral("ID"), objectId + 1000},
             {QStringLiteral("OID"), objectId},
             {QStringLiteral("T"), now_}});
    }
    const TReaderConnection empty = module_->GetConnection(77);
    EXPECT_EQ(empty.ConnectionType, TDataSourceType::dsNone);
    // The id returned is that of the object asked for, 77, and not the row's CONNECTION_ID, 1077.
    EXPECT_EQ(empty.ConnectionID, 77);

    // Takes a select and deletes the rows it returns. The row of object 78 is not among them and
    // stays.
    module_->DeleteData(QStringLiteral("select * from CONNECTIONS where OBJECT_ID = 77"));
    EXPECT_EQ(CountRows(*repository_, QStringLiteral("select count(*) from CONNECTIONS")), 1);
    module_->DeleteData(QStringLiteral("select * from SQL_EXECUTION_HISTORY"));
    // With nothing to delete, the data set is left open and empty.
    EXPECT_TRUE(module_->adsSave().Active());
    EXPECT_TRUE(module_->adsSave().IsEmpty());
    module_->SetAdsBufferSQL(QStringLiteral("select * from ID_GENERATOR order by ID_TYPE"));
    // Two rows: type 10, used above, and type 2. The refused type 999 left none behind. The data
    // set stands on its first row, so the order by ID_TYPE makes the field read 2.
    EXPECT_EQ(module_->adsBuffer().RecordCount(), 2);
    EXPECT_EQ(module_->adsBuffer().FieldByName(QStringLiteral("ID_TYPE")).AsInteger(), 2);
}

}  // namespace
}  // namespace tly::console::test
