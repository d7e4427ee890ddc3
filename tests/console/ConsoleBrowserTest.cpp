// The console in headless Chromium: the tslycontrol program on a file
// repository with runs, steps, a log file, schedules, objects (one of them
// named like markup that would run a script) and a stand-in agent, driven
// through WebDriver as a user would. A screenshot of each page is kept in
// the build folder (TESSALY_BROWSER_ARTEFACTS).
#include "ConsoleIdentity.h"
#include "ConsoleTestSupport.h"
#include "LocalServiceManager.h"
#include "RepositoryRows.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "WebDriver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using tly::test::RepositoryKind;
using tly::test::TestRepository;

// Given to the console process as its computer name and used as the node of the agent's status
// row. The two must agree, or the agent page would not find the row.
const QString kNode = QStringLiteral("BROWSERTEST");

// A name that runs a script wherever it is written into a page as markup.
const QString kHostile =
    QStringLiteral("<img src=x onerror=\"window.__xss=(window.__xss||0)+1\">'</script>");

// Tells whether something accepts TCP connections on the loopback port by making one and closing
// it at once. A refused connection counts as "not yet", so the caller can simply ask again.
bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence htons here and htonl
    // below.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Runs the real console program as a child process and a browser against it. SetUp prepares the
// site, the repository rows and the agent, then starts the console; the test body creates the
// browser after that. TearDown takes them down in the opposite order, browser first, so that no
// page is still talking to a console that is ending.
class ConsoleBrowserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tly::test::OdbcTestIni::Instance(); }

    // The order matters: repository, login, log folder, agent and port are written before the
    // process starts, so the console finds them at its start. When an ASSERT fails here, the test
    // body is skipped but TearDown still runs, which is why TearDown checks what is there.
    void SetUp() override {
        timer_.start();
        QDir().mkpath(Artefacts());
        program_ = site_.CopyProgram(QStringLiteral(TESSALY_TSLYCONTROL));
        repository_ = TestRepository::Create(RepositoryKind::Sqlite);
        site_.UseRepository(*repository_);
        site_.SetLogin(QStringLiteral("admin"), QStringLiteral("s3cret"));
        logs_ = site_.Folder() + QStringLiteral("/logs");
        // Fill writes a log file into this folder, and QFile does not create missing folders, so
        // the folder has to exist first.
        QDir().mkpath(logs_);
        site_.WriteSettingString(QStringLiteral("\\TAppPropDlgFrm\\LogDir_Text"), logs_);
        Fill();
        InstallAgent();
        port_ = site_.UseFreePort();
        QProcessEnvironment env = site_.Environment();
        // Replaces the machine's own name, so the rows and pages do not depend on where the test
        // runs.
        env.insert(QStringLiteral("TESSALY_COMPUTERNAME"), kNode);
        console_.setProcessEnvironment(env);
        console_.setProgram(program_);
        console_.setProcessChannelMode(QProcess::ForwardedChannels);
        console_.start();
        ASSERT_TRUE(console_.waitForStarted());
        // A steady clock keeps the limit of 60 seconds right even when the system time is changed
        // during the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls until the port answers. A console that ended early is reported at once instead of
        // after the full minute.
        while (!Listening(port_)) {
            ASSERT_EQ(console_.state(), QProcess::Running) << "the console ended";
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing listens";
            // Serves as the pause between two tries and also lets QProcess notice that the child
            // has ended. Without an event loop, state() would go on saying Running.
            console_.waitForFinished(50);
        }
    }

    void TearDown() override {
        browser_.reset();
        if (console_.state() != QProcess::NotRunning) {
            // Asks the console to end and gives it a minute for an orderly stop; kill is for a
            // console that does not react. The second wait collects the killed process, so that
            // QProcess is not destroyed while it still runs.
            console_.terminate();
            if (!console_.waitForFinished(60000)) {
                console_.kill();
                console_.waitForFinished();
            }
        }
        // The stand-in agent, when a page started it.
        LocalServiceManager(site_.ServicesFolder()).Stop(kAgentServiceName);
        std::printf("[ browser  ] %lld ms, screenshots in %s\n",
                    static_cast<long long>(timer_.elapsed()), qPrintable(Artefacts()));
    }

    static QString Artefacts() { return QStringLiteral(TESSALY_BROWSER_ARTEFACTS); }

    // The rows behind the values the test looks for later. Today has four runs, 9001 to 9004, and
    // the nine days before have one each. Two objects share the number 300, one with a plain name
    // and one named kHostile, so that pages which list names have to show the hostile one too.
    void Fill() {
        TRepositoryRows rows(*repository_);
        const QDate today = QDate::currentDate();
        rows.AddObject(501, 1, 300, QStringLiteral("Nightly load"));
        rows.AddObject(502, 1, 300, kHostile);
        rows.AddObject(503, 2, 320, QStringLiteral("Warehouse"));
        QFile log(logs_ + QStringLiteral("/Package_9001.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        // The times match run 9001, which starts at 01:00:00 and lasts 200 seconds, to 01:03:20.
        // The last line carries a script, so log pages are tested for escaping as well.
        log.write(
            "Information\t01:00:00\tPackage started\r\n"
            "Warning\t01:00:20\tTwo rows rejected\r\n"
            "Error\t01:03:20\t<script>window.__xss=1</script>\r\n");
        log.close();
        auto run = [&](qint64 id, qint64 object, const QString& name, const QString& status,
                       const QDateTime& started, int seconds, const QString& logFile = {}) {
            TRunRow r;
            r.queueId = id;
            r.objectId = object;
            r.objectName = name;
            r.status = status;
            r.started = started;
            // A negative duration leaves the finish time unset, as for run 9004, which has the
            // status "R".
            if (seconds >= 0) {
                r.finished = started.addSecs(seconds);
            }
            r.logFile = logFile;
            // Even numbers are marked as history and odd ones are not, so both kinds occur among
            // today's runs: 9002 and 9004 against 9001 and 9003.
            r.history = id % 2 == 0;
            rows.AddRun(r);
        };
        run(9001, 501, QStringLiteral("Nightly load"), QStringLiteral("E"),
            QDateTime(today, QTime(1, 0)), 200, log.fileName());
        run(9002, 502, kHostile, QStringLiteral("C"), QDateTime(today, QTime(2, 0)), 95);
        run(9003, 501, QStringLiteral("Nightly load"), QStringLiteral("C"),
            QDateTime(today, QTime(3, 0)), 40);
        run(9004, 501, QStringLiteral("Nightly load"), QStringLiteral("R"),
            QDateTime(today, QTime(0, 30)), -1);
        // Gives runs 9101 to 9109. Odd days belong to object 501 and even days to 502; days 3, 6
        // and 9 get the status "E"; the duration grows from 30 to 270 seconds. The charts thus
        // have differing values to draw.
        for (int day = 1; day < 10; ++day) {
            run(9100 + day, day % 2 ? 501 : 502,
                day % 2 ? QStringLiteral("Nightly load") : kHostile,
                day % 3 ? QStringLiteral("C") : QStringLiteral("E"),
                QDateTime(today.addDays(-day), QTime(4, 0)), 30 * day);
        }
        // One record serves both steps, so what the second does not set again, such as the queue
        // number, carries over from the first. The first step lasts 50 seconds, from 01:00:10 to
        // 01:01:00, which is a quarter of the run's 200 and is looked for later as "25.00%".
        TStepRow step;
        step.stepId = 9501;
        step.queueId = 9001;
        step.lineNo = 1;
        step.actionName = QStringLiteral("Extract");
        step.started = QDateTime(today, QTime(1, 0, 10));
        step.finished = QDateTime(today, QTime(1, 1, 0));
        rows.AddStep(step);
        step.stepId = 9502;
        step.lineNo = 2;
        step.actionName = QStringLiteral("Load");
        step.status = QStringLiteral("E");
        step.started = QDateTime(today, QTime(1, 1, 0));
        step.finished = QDateTime(today, QTime(1, 3, 20));
        step.errors = 2;
        rows.AddStep(step);
        // The agent's row: when it last started, stopped and beat.
        rows.AddNodeStatus(kNode, QStringLiteral("TSLYAGENT32"), QDateTime(today, QTime(0, 5)),
                           QDateTime(today.addDays(-1), QTime(23, 50)),
                           QDateTime::currentDateTime().addSecs(-30));
        TScheduleRow schedule;
        schedule.scheduleId = 1;
        schedule.objectId = 501;
        schedule.startAt = QDateTime::currentDateTime().addSecs(3600);
        rows.AddSchedule(schedule);
        // The same record again: the second schedule keeps the start time an hour ahead but is
        // disabled and belongs to the object with the hostile name.
        schedule.scheduleId = 2;
        schedule.objectId = 502;
        schedule.enabled = 0;
        rows.AddSchedule(schedule);
    }

    void InstallAgent() {
        ServiceDescriptor agent;
        agent.name = kAgentServiceName;
        agent.displayName = QStringLiteral("Tessaly ETL Enterprise - Execution Agent (32bit)");
        agent.programPath = QStringLiteral(TESSALY_STANDIN_AGENT);
        agent.account = QStringLiteral("etl-agent");
        QString error;
        ASSERT_TRUE(LocalServiceManager(site_.ServicesFolder()).Install(agent, error))
            << qPrintable(error);
    }

    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

    // Opens a page, waits until it and its images have loaded, and keeps a
    // screenshot of it.
    void Open(const QString& path, const QString& shot) {
        browser_->Navigate(Url(path));
        Loaded(shot);
    }
    // Called directly after a click, where the browser changes pages by itself. Callers wait for
    // the new path first, because the old page is "complete" as well and would end this wait too
    // early.
    void Loaded(const QString& shot) {
        browser_->WaitUntil(QStringLiteral("document.readyState === 'complete'"));
        shots_ << shot;
        CheckPage(shot);
    }
    // Overwrites the picture of an earlier run with the same name. The number in front of each
    // name keeps the pictures in the order of the walk.
    void Shoot(const QString& shot) {
        browser_->Screenshot(Artefacts() + QLatin1Char('/') + shot + QStringLiteral(".png"));
    }

    // What every page must hold to: no token left, no script run from data.
    void CheckPage(const QString& what) {
        // Takes the document as it stands in the browser, after its scripts have changed it, and
        // not the text the server sent.
        const QString html =
            browser_->Execute(QStringLiteral("return document.documentElement.outerHTML;"))
                .toString();
        // Finds placeholders left unfilled, such as #name# with a hash on both sides, or
        // startuptype1checked. Letter case is ignored, so a placeholder in another case is found
        // too.
        static const QRegularExpression token(
            QStringLiteral("#[A-Za-z_]+#|#table|startuptype[0-9]checked"),
            QRegularExpression::CaseInsensitiveOption);
        EXPECT_FALSE(token.match(html).hasMatch())
            << qPrintable(what) << ": " << qPrintable(token.match(html).captured(0));
        // Both the hostile name and the script in the log file would set window.__xss. A new page
        // starts with a new window, so the check has to be made on each page anew.
        EXPECT_TRUE(
            browser_->Execute(QStringLiteral("return window.__xss === undefined;")).toBool())
            << qPrintable(what) << ": a script from the data ran";
    }

    // Returns the text of the first element that matches. A missing element gives an empty string,
    // so a comparison with a real text then fails without a script error.
    QString Text(const QString& css) {
        return browser_
            ->Execute(QStringLiteral("var e = document.querySelector(arguments[0]);"
                                     "return e ? e.textContent : null;"),
                      {css})
            .toString();
    }

    // Declared before the repository, the process and the browser and therefore destroyed after
    // them; the program copy and the settings belong to this site.
    TConsoleSite site_;
    QString program_;
    QString logs_;
    int port_ = 0;
    std::unique_ptr<TestRepository> repository_;
    QProcess console_;
    // Stays empty until the test body creates it, so TearDown can reset it even when SetUp failed.
    std::unique_ptr<TWebDriver> browser_;
    QStringList shots_;
    QElapsedTimer timer_;
};

// One long walk in which each part builds on the one before: the pages need the login from the
// start, and the agent is first down, then up, then down again. A part that is moved or taken out
// alone loses the state it relies on.
TEST_F(ConsoleBrowserTest, AUserWalksThroughTheConsole) {
    browser_ = std::make_unique<TWebDriver>();

    // Log in through the form.
    browser_->Navigate(Url(QStringLiteral("/index.html")));
    // The index page was asked for without a login, so the console has to send the browser to the
    // login page.
    browser_->WaitUntil(QStringLiteral("location.pathname === '/login.html'"));
    Shoot(QStringLiteral("01-login"));
    browser_->Type(browser_->Find(QStringLiteral("#username")), QStringLiteral("admin"));
    browser_->Type(browser_->Find(QStringLiteral("#password")), QStringLiteral("s3cret"));
    browser_->Click(browser_->Find(QStringLiteral("#submit")));
    browser_->WaitUntil(QStringLiteral("location.pathname === '/index.html'"));
    Loaded(QStringLiteral("dashboard"));
    Shoot(QStringLiteral("02-dashboard"));
    // The login cookie is out of the scripts' reach.
    EXPECT_FALSE(browser_->Execute(QStringLiteral("return document.cookie;"))
                     .toString()
                     .contains(QStringLiteral("LoginName")));
    // Compares just the first character of the first figure; what follows it in the element is
    // ignored.
    EXPECT_EQ(Text(QStringLiteral(".periods .figure")).left(1), QStringLiteral("3"));

    // Today's runs; the hostile name shows as text.
    browser_->Click(browser_->Find(QStringLiteral(".period h2 a")));
    browser_->WaitUntil(QStringLiteral("location.pathname === '/showexecutionlog.html'"));
    Loaded(QStringLiteral("runs"));
    Shoot(QStringLiteral("03-runs"));
    EXPECT_TRUE(browser_->Execute(QStringLiteral("return document.body.innerText;"))
                    .toString()
                    .contains(QStringLiteral("<img src=x onerror=")));
    // Today's four runs, 9001 to 9004. The nine older ones must not be listed, which shows that
    // the link carried the day along.
    EXPECT_EQ(browser_
                  ->Execute(QStringLiteral("return document.querySelectorAll("
                                           "'#resultTable tbody tr').length;"))
                  .toInt(),
              4);
    // The filter shows today and keeps the chosen status.
    EXPECT_EQ(browser_->Execute(QStringLiteral("return document.getElementById('status').value;"))
                  .toString(),
              QStringLiteral("A"));

    // A click on a run row opens its details.
    browser_->Click(browser_->Find(
        QStringLiteral("#resultTable tr.clickableRow[href*='id=9001'] td:nth-child(2)")));
    browser_->WaitUntil(QStringLiteral("location.pathname === '/showexecutionlogdetails.html'"));
    EXPECT_TRUE(browser_->CurrentUrl().contains(QStringLiteral("id=9001")));
    Loaded(QStringLiteral("details"));
    Shoot(QStringLiteral("04-run-details"));
    // Step 9501 took 50 of the run's 200 seconds, and 50 / 200 gives 25.00%.
    EXPECT_TRUE(browser_->Execute(QStringLiteral("return document.body.innerText;"))
                    .toString()
                    .contains(QStringLiteral("25.00%")));

    // The step's row opens its log (its own is missing: the run's).
    browser_->Click(browser_->Find(QStringLiteral("#resultTable tr.clickableRow td:nth-child(2)")));
    browser_->WaitUntil(
        QStringLiteral("location.pathname === '/showexecutionlogdetailsfile.html'"));
    Loaded(QStringLiteral("step log"));
    Shoot(QStringLiteral("05-step-log"));
    // This text stands in the log of run 9001, which shows that the run's file was used for the
    // step.
    EXPECT_TRUE(browser_->Execute(QStringLiteral("return document.body.innerText;"))
                    .toString()
                    .contains(QStringLiteral("Two rows rejected")));

    Open(QStringLiteral("/showexecutionlogfile.html?id=9001"), QStringLiteral("run log"));
    Shoot(QStringLiteral("06-run-log"));
    // innerText holds what a reader sees. The tags can appear in it only when they were escaped;
    // as markup they would have vanished from the text.
    EXPECT_TRUE(browser_->Execute(QStringLiteral("return document.body.innerText;"))
                    .toString()
                    .contains(QStringLiteral("<script>window.__xss=1</script>")));

    Open(QStringLiteral("/showschedule.html"), QStringLiteral("schedules"));
    Shoot(QStringLiteral("07-schedules"));

    // Statistics with charts drawn from /getdata.html.
    Open(QStringLiteral("/showexecutionstatistics.html"), QStringLiteral("statistics"));
    // The charts fetch their data after the page has loaded, so a complete document is not enough.
    // Each chart reports "drawn" in data-state, and only then are its bars counted.
    for (const char* id : {"1", "2", "3", "4"}) {
        browser_->WaitUntil(QStringLiteral("document.querySelector('.chart[data-chart=\"%1\"]')"
                                           ".getAttribute('data-state') === 'drawn'")
                                .arg(QLatin1String(id)));
        EXPECT_GT(browser_
                      ->Execute(QStringLiteral("return document.querySelectorAll("
                                               "'.chart[data-chart=\"%1\"] svg rect').length;")
                                    .arg(QLatin1String(id)))
                      .toInt(),
                  0)
            << "chart " << id;
    }
    // A second check of the same page, since drawing has put object names from the data into it
    // after the first one.
    CheckPage(QStringLiteral("statistics with charts"));
    Shoot(QStringLiteral("08-statistics"));

    Open(QStringLiteral("/showrepositorystatistics.html"), QStringLiteral("repository statistics"));
    browser_->WaitUntil(
        QStringLiteral("document.querySelectorAll('.chart[data-state=\"drawn\"]').length === 2"));
    CheckPage(QStringLiteral("repository statistics with charts"));
    Shoot(QStringLiteral("09-repository-statistics"));

    // The object tree: open the packages folder.
    Open(QStringLiteral("/showrepositoryobjects.html"), QStringLiteral("repository objects"));
    browser_->WaitUntil(QStringLiteral("document.querySelectorAll('#objects > li').length === 2"));
    browser_->Click(browser_->Find(QStringLiteral("#objects > li:nth-child(2) .toggle")));
    // The folder's entries are loaded when it is opened; reading the names before data-state says
    // "loaded" could find an empty list.
    browser_->WaitUntil(QStringLiteral(
        "document.querySelector('#objects > li:nth-child(2) ul[data-state=\"loaded\"]')"));
    const QStringList names =
        browser_
            ->Execute(QStringLiteral("return Array.prototype.map.call(document.querySelectorAll("
                                     "'#objects > li:nth-child(2) ul .name'), function (e) {"
                                     " return e.textContent; });"))
            .toVariant()
            .toStringList();
    // The order is part of the check: the hostile name starts with "<", which sorts before the "N"
    // of the other.
    EXPECT_EQ(names, (QStringList{kHostile, QStringLiteral("Nightly load")}));
    CheckPage(QStringLiteral("repository objects opened"));
    Shoot(QStringLiteral("10-repository-objects"));

    // The chart data is a literal whose texts stay texts, read by the
    // page's parser and by a script engine alike.
    const QJsonValue read = browser_->ExecuteAsync(QStringLiteral(
        "var done = arguments[arguments.length - 1];"
        "fetch('/getdata.html?id=7&n=1&record_id=1').then(function (r) { return r.text(); })"
        ".then(function (t) { done([window.TessalyCharts.parseData(t)[0][0][0],"
        " Function('return ' + t)()[0][0][0]]); });"));
    // The first value comes from the page's own parser, the second from running the text as
    // script. Equal results show that quotes and tags in the name neither end the literal nor get
    // lost.
    EXPECT_EQ(read[0].toString(), kHostile);
    EXPECT_EQ(read[1].toString(), kHostile);
    CheckPage(QStringLiteral("chart data evaluated"));

    // The agent: start it, then make it start automatically.
    Open(QStringLiteral("/manageagent.html"), QStringLiteral("agent"));
    // The agent is installed but not yet started. While it is down, the page shows the stop time
    // from the status row, 23:50 of the day before, and not the start time 00:05.
    EXPECT_EQ(Text(QStringLiteral("#agentStatus")), QStringLiteral("Down"));
    EXPECT_EQ(Text(QStringLiteral("#agentUser")), QStringLiteral("etl-agent"));
    EXPECT_TRUE(Text(QStringLiteral("#agentSince")).contains(QStringLiteral("23:50:00")));
    Shoot(QStringLiteral("11-agent-down"));
    browser_->Click(browser_->Find(QStringLiteral("#startAgent")));
    browser_->WaitUntil(
        QStringLiteral("location.pathname === '/startagent.html' && "
                       "document.getElementById('agentStatus').textContent === 'Up'"));
    Loaded(QStringLiteral("agent started"));
    Shoot(QStringLiteral("12-agent-up"));
    browser_->Click(browser_->Find(QStringLiteral("input[name=StartupType][value='1']")));
    browser_->Click(browser_->Find(QStringLiteral("#saveStartType")));
    // After saving, the console returns to the agent page. The checked button there comes from a
    // newly loaded page, so the choice was really stored.
    browser_->WaitUntil(
        QStringLiteral("location.pathname === '/manageagent.html' && "
                       "document.querySelector('input[name=StartupType][value=\"1\"]').checked"));
    Loaded(QStringLiteral("agent start type"));
    browser_->Click(browser_->Find(QStringLiteral("#stopAgent")));
    browser_->WaitUntil(
        QStringLiteral("location.pathname === '/stopagent.html' && "
                       "document.getElementById('agentStatus').textContent === 'Down'"));
    Loaded(QStringLiteral("agent stopped"));

    Open(QStringLiteral("/changepassword.html"), QStringLiteral("change password"));
    Shoot(QStringLiteral("13-change-password"));

    // Signing out ends the login.
    browser_->Click(browser_->Find(QStringLiteral("form[action='/logout.html'] button")));
    browser_->WaitUntil(QStringLiteral("location.pathname === '/login.html'"));
    // Asks for a page that worked before the sign-out; landing on the login page shows that the
    // browser holds no valid login any more.
    browser_->Navigate(Url(QStringLiteral("/showschedule.html")));
    browser_->WaitUntil(QStringLiteral("location.pathname === '/login.html'"));
}

}  // namespace
}  // namespace tly::console::test
