// scripts/quickstart as a new user runs it, on the test build: start, the
// printed curl, the console's dashboard and run list behind its login, stop
// (no process left, every service stamped SHUT_DOWN), a second start that
// reuses what the first one made, and a second stop.
#include "QuickstartSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <chrono>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace {

using tly::test::FreePort;
using tly::test::quickstart::ConsoleClient;
using tly::test::quickstart::Output;
using tly::test::quickstart::ProcessesUnder;
using tly::test::quickstart::RunProgram;

const QString kServices[] = {QStringLiteral("TSLYCONTROL32"), QStringLiteral("TSLYHTTPWATCH32"),
                             QStringLiteral("TSLYFTPWATCH32")};

class QuickstartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(prefix_.isValid());
        ASSERT_TRUE(work_.isValid());
        consolePort_ = FreePort();  // each call gives another port
        httpPort_ = FreePort();
        // The monitor services' passes run faster; everything else as a user
        // has it. Settings of an outside installation must not leak in.
        environment_ = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment_.keys()) {
            if (name.startsWith(QLatin1String("TESSALY_"))) {
                environment_.remove(name);
            }
        }
        environment_.insert(QStringLiteral("TESSALY_TIMING_SCALE"), QStringLiteral("0.2"));
    }

    void TearDown() override {
        if (started_) {
            const Output out = Quickstart({QStringLiteral("stop")});
            if (out.exitCode != 0) {
                ADD_FAILURE() << "stop after the test:\n" << out.text.toStdString();
            }
        }
        // Last resort after a failure: what the test's own prefix still runs.
        for (const QString& line : ProcessesUnder(prefix_.path())) {
            ::kill(line.section(QLatin1Char(' '), 0, 0).toInt(), SIGKILL);
        }
    }

    Output Quickstart(const QStringList& args) {
        const Output out = RunProgram(
            QStringLiteral(TESSALY_SOURCE_DIR "/scripts/quickstart"),
            args + QStringList{QStringLiteral("--prefix"), prefix_.path()}, environment_);
        if (args.value(0) != QLatin1String("stop")) {
            started_ = true;
        }
        return out;
    }

    QStringList StartArguments() const {
        return {QStringLiteral("start"), QStringLiteral("--build-dir"),
                QStringLiteral(TESSALY_BUILD_DIR), QStringLiteral("--no-deps")};
    }

    QString RepositoryFile() const {
        return prefix_.path() + QStringLiteral("/var/repository.sqlite");
    }

    // Rows of the repository, read with the sqlite3 program: one line a
    // row, columns separated by "|". It waits for a service's write lock
    // (the services write to the file meanwhile) instead of failing.
    QStringList Sql(const QString& sql) const {
        const Output out = RunProgram(
            QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-cmd"),
                                        QStringLiteral(".timeout 10000"), RepositoryFile(), sql});
        EXPECT_EQ(out.exitCode, 0) << out.text.toStdString();
        return out.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Sends the printed curl line and checks that the monitor answered.
    void SendPrintedCurl(const QString& startOutput) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(?m)^\\s*curl -i (http://\\S+)$"))
                .match(startOutput);
        ASSERT_TRUE(m.hasMatch()) << startOutput.toStdString();
        EXPECT_EQ(m.captured(1),
                  QStringLiteral("http://127.0.0.1:%1/quickstart/run").arg(httpPort_));
        const Output out =
            RunProgram(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                        QStringLiteral("60"), m.captured(1)});
        ASSERT_EQ(out.exitCode, 0) << out.text.toStdString();
        // The HTTP monitor answers every request with 400.
        EXPECT_TRUE(out.text.startsWith(QLatin1String("HTTP/1.1 400"))) << out.text.toStdString();
    }

    // Waits until the dashboard shows `expected` pending runs (the queue row
    // is written after the answer went out).
    void WaitForPending(const ConsoleClient& console, int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int pending = console.Pending();
        while (pending != expected && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(200);
            pending = console.Pending();
        }
        EXPECT_EQ(pending, expected);
    }

    // SHUT_DOWN of each service's NODE_STATUS row ("" while it runs).
    std::map<QString, QString> ShutDownStamps() const {
        std::map<QString, QString> stamps;
        for (const QString& line :
             Sql(QStringLiteral("select APPLICATION_NAME, SHUT_DOWN from NODE_STATUS"))) {
            stamps[line.section(QLatin1Char('|'), 0, 0)] = line.section(QLatin1Char('|'), 1);
        }
        return stamps;
    }

    // The stop command, then what it must leave: no process of the prefix,
    // and each service's row, registered without a stamp while it ran,
    // stamped SHUT_DOWN.
    void StopAndCheck() {
        const std::map<QString, QString> running = ShutDownStamps();
        for (const QString& service : kServices) {
            ASSERT_TRUE(running.contains(service)) << service.toStdString();
            EXPECT_EQ(running.at(service), QString()) << service.toStdString();
        }
        const Output out = Quickstart({QStringLiteral("stop")});
        ASSERT_EQ(out.exitCode, 0) << out.text.toStdString();
        started_ = false;
        EXPECT_EQ(ProcessesUnder(prefix_.path()), QStringList());
        const std::map<QString, QString> stopped = ShutDownStamps();
        for (const QString& service : kServices) {
            ASSERT_TRUE(stopped.contains(service)) << service.toStdString();
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))
                    .match(stopped.at(service))
                    .hasMatch())
                << service.toStdString() << ": " << stopped.at(service).toStdString();
        }
    }

    QTemporaryDir prefix_;
    QTemporaryDir work_;
    QProcessEnvironment environment_;
    int consolePort_ = 0;
    int httpPort_ = 0;
    bool started_ = false;
};

TEST_F(QuickstartTest, StartQueueStopAndStartAgain) {
    // First start: everything is made.
    const Output first =
        Quickstart(StartArguments() +
                   QStringList{QStringLiteral("--console-port"), QString::number(consolePort_),
                               QStringLiteral("--http-port"), QString::number(httpPort_)});
    ASSERT_EQ(first.exitCode, 0) << first.text.toStdString();
    const QRegularExpressionMatch password =
        QRegularExpression(QStringLiteral("Password:\\s+(\\S+)\\s+\\(printed this once\\)"))
            .match(first.text);
    ASSERT_TRUE(password.hasMatch()) << first.text.toStdString();
    EXPECT_GE(password.captured(1).size(), 16);
    EXPECT_TRUE(first.text.contains(QStringLiteral("http://127.0.0.1:%1/").arg(consolePort_)));
    // The commands sit in bin, linked to the programs beside their files.
    for (const QString& program :
         {QStringLiteral("tslyreg"), QStringLiteral("tslysvc"), QStringLiteral("tslycontrol")}) {
        const QFileInfo link(prefix_.path() + QStringLiteral("/bin/") + program);
        EXPECT_TRUE(link.isSymLink()) << program.toStdString();
        EXPECT_TRUE(QFileInfo(link.canonicalFilePath()).isExecutable()) << program.toStdString();
    }
    const QString programs =
        QFileInfo(
            QFileInfo(prefix_.path() + QStringLiteral("/bin/tslycontrol")).canonicalFilePath())
            .path();
    for (const QString& beside :
         {QStringLiteral("HTML/index.html"), QStringLiteral("data/MS Access/11_sql.txt"),
          QStringLiteral("Repository/MS Access/CREATE_OBJECTS.SQL"),
          QStringLiteral("Settings/port.ini")}) {
        EXPECT_TRUE(QFileInfo::exists(programs + QLatin1Char('/') + beside))
            << beside.toStdString();
    }

    // The options program lists the current repository.
    const QString hive = prefix_.path() + QStringLiteral("/var/hklm.reg");
    const QString appKey = QStringLiteral("SOFTWARE\\Norvale Systems\\Tessaly Pro\\TAppPropDlgFrm\\");
    const QString tslyreg = prefix_.path() + QStringLiteral("/bin/tslyreg");
    for (const auto& [value, expected] :
         std::map<QString, QString>{{QStringLiteral("cbRepList_Text"), QStringLiteral("Quickstart")},
                                    {QStringLiteral("cbRepList_Items\\Count"), QStringLiteral("1")},
                                    {QStringLiteral("cbRepList_Items\\Item0"), QStringLiteral("Quickstart")}}) {
        const Output read =
            RunProgram(tslyreg, {QStringLiteral("--hive"), hive, QStringLiteral("get"), appKey + value});
        EXPECT_EQ(read.text.trimmed(), expected) << value.toStdString();
    }

    const ConsoleClient console(consolePort_, work_.filePath(QStringLiteral("cookies")));
    EXPECT_FALSE(console.LogIn(QStringLiteral("admin"), QStringLiteral("not the password")));
    ASSERT_TRUE(console.LogIn(QStringLiteral("admin"), password.captured(1)));
    EXPECT_EQ(console.Pending(), 0);

    SendPrintedCurl(first.text);
    WaitForPending(console, 1);
    const QStringList queued =
        Sql(QStringLiteral("select QUEUE_ID, OBJECT_NAME, STATUS, USE_AGENT from QUEUE"));
    ASSERT_EQ(queued.size(), 1);
    const QString runId = queued[0].section(QLatin1Char('|'), 0, 0);
    EXPECT_EQ(queued[0].section(QLatin1Char('|'), 1), QStringLiteral("Quickstart package|P|1"));

    // The run list shows runs by their start, which the execution agent (no
    // part of the suite) records: play its part for this run.
    const QString runLink = QStringLiteral("showexecutionlogdetails.html?id=") + runId;
    EXPECT_FALSE(console.Get(QStringLiteral("/showexecutionlog.html")).contains(runLink));
    Sql(QStringLiteral("update QUEUE set STATUS='R', STARTED=strftime('%Y-%m-%d %H:%M:%f', "
                       "'now', 'localtime') where QUEUE_ID=") +
        runId);
    const QString runList = console.Get(QStringLiteral("/showexecutionlog.html"));
    EXPECT_TRUE(runList.contains(runLink)) << runList.toStdString();
    EXPECT_TRUE(runList.contains(QStringLiteral("Quickstart package")));
    EXPECT_EQ(console.Pending(), 0);

    StopAndCheck();
    EXPECT_FALSE(console.LogIn(QStringLiteral("admin"), password.captured(1)));  // nothing answers

    // Second start without the ports: the ones set before, the same
    // repository, the same login.
    const Output second = Quickstart(StartArguments());
    ASSERT_EQ(second.exitCode, 0) << second.text.toStdString();
    EXPECT_TRUE(second.text.contains(QStringLiteral("reusing it"))) << second.text.toStdString();
    EXPECT_TRUE(second.text.contains(QStringLiteral("keeping the existing login")));
    EXPECT_FALSE(second.text.contains(QStringLiteral("printed this once")));
    ASSERT_TRUE(console.LogIn(QStringLiteral("admin"), password.captured(1)));
    EXPECT_EQ(console.Pending(), 0);
    SendPrintedCurl(second.text);
    WaitForPending(console, 1);
    EXPECT_EQ(Sql(QStringLiteral("select count(*) from QUEUE")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(Sql(QStringLiteral("select count(*) from EVENT_MONITORS")),
              QStringList{QStringLiteral("1")});
    const Output listed = RunProgram(tslyreg, {QStringLiteral("--hive"), hive, QStringLiteral("get"),
                                               appKey + QStringLiteral("cbRepList_Items\\Count")});
    EXPECT_EQ(listed.text.trimmed(), QStringLiteral("1")) << "a second start lists it once";

    StopAndCheck();
}

// The packages that scripts/install-deps gives for some lists (all of them
// without one), through its --print form, which installs nothing.
std::set<QString> PackagesOf(const QStringList& lists) {
    const Output out = RunProgram(QStringLiteral(TESSALY_SOURCE_DIR "/scripts/install-deps"),
                                  QStringList{QStringLiteral("--print")} + lists);
    EXPECT_EQ(out.exitCode, 0) << out.text.toStdString();
    const QStringList lines = out.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return {lines.begin(), lines.end()};
}

TEST(QuickstartPackages, StartInstallsWhatTheSuiteNeedsAndNoTestServer) {
    // The quick start, copied beside a stand-in of install-deps that records
    // the lists it is asked for and stops the start there.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("scripts"))));
    const QString quickstart = dir.filePath(QStringLiteral("scripts/quickstart"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALY_SOURCE_DIR "/scripts/quickstart"), quickstart));
    const QString asked = dir.filePath(QStringLiteral("asked"));
    QFile standIn(dir.filePath(QStringLiteral("scripts/install-deps")));
    ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
    standIn.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit 9\n").arg(asked).toUtf8());
    standIn.close();
    ASSERT_TRUE(standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner));
    const Output start = RunProgram(
        QStringLiteral("bash"),
        {quickstart, QStringLiteral("start"), QStringLiteral("--prefix"), dir.filePath("prefix")});
    EXPECT_EQ(start.exitCode, 9) << start.text.toStdString();
    QFile askedFile(asked);
    ASSERT_TRUE(askedFile.open(QIODevice::ReadOnly)) << "install-deps was not run";
    const QStringList lists =
        QString::fromUtf8(askedFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lists.isEmpty()) << "install-deps without a list installs every test package";

    const std::set<QString> installed = PackagesOf(lists);
    // What building the suite and running it on the embedded repository need.
    for (const char* package :
         {"build-essential", "cmake", "ninja-build", "qt6-base-dev", "libbz2-dev", "libssl-dev",
          "libarchive-dev", "libxlsxwriter-dev", "libqscintilla2-qt6-dev", "default-jdk-headless",
          "unixodbc-dev", "libcpp-httplib-dev", "unixodbc", "libsqliteodbc", "python3", "curl",
          "python3-pyodbc"}) {
        EXPECT_EQ(installed.count(QString::fromLatin1(package)), 1u) << package;
    }
    // Test servers, browsers and frameworks are not for a user who runs it.
    for (const char* package :
         {"chromium", "chromium-driver", "postgresql", "mariadb-server", "proftpd-core",
          "openssh-server", "dovecot-core", "firebird3.0-server-core", "libgtest-dev",
          "libbenchmark-dev", "nginx-light", "wrk", "odbc-postgresql"}) {
        EXPECT_EQ(installed.count(QString::fromLatin1(package)), 0u) << package;
    }

    // Without a list, as .ci/run calls it, every package of every list.
    const std::set<QString> all = PackagesOf({});
    QDir lists_dir(QStringLiteral(TESSALY_SOURCE_DIR "/scripts/packages"));
    for (const QString& name : lists_dir.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        QFile list(lists_dir.filePath(name));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        for (const QByteArray& raw : list.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
                EXPECT_EQ(all.count(line), 1u) << name.toStdString() << ": " << line.toStdString();
            }
        }
    }
    QFile ci(QStringLiteral(TESSALY_SOURCE_DIR "/.ci/run"));
    ASSERT_TRUE(ci.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ci.readAll().contains("\"$root/scripts/install-deps\"\n"));

    // A list that does not exist is refused, and nothing is installed.
    const Output wrong = RunProgram(QStringLiteral(TESSALY_SOURCE_DIR "/scripts/install-deps"),
                                    {QStringLiteral("no-such-list")});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.text.contains(QStringLiteral("no package list \"no-such-list\"")))
        << wrong.text.toStdString();
}

}  // namespace
