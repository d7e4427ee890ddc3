// The README's section "From one machine to several" run as written, on
// loopback: the quick start on the embedded repository with one queued run,
// then the section's shell blocks in order, each on the machine its first
// line names (two folders here, each the clone and home folder of one
// computer, with its own computer name), against a fresh database of the
// test PostgreSQL server. Then one trigger to each computer's HTTP monitor:
// each queues exactly one run under its own computer name, and the console
// of either computer shows both runs.
#include "QuickstartSupport.h"
#include "TestDatabases.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tly::test::FreePort;
using tly::test::PostgresTestServer;
using tly::test::quickstart::ConsoleClient;
using tly::test::quickstart::Output;
using tly::test::quickstart::ProcessesUnder;
using tly::test::quickstart::RunProgram;

// One shell block of the README section and the machine it runs on.
struct Block {
    QString machine;  // "database server", "first machine" or "second machine"
    QString text;
};

std::vector<Block> SectionBlocks(QString& error) {
    QFile file(QStringLiteral(TESSALY_SOURCE_DIR "/README.md"));
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("README.md cannot be read");
        return {};
    }
    const QString readme = QString::fromUtf8(file.readAll());
    const QString heading = QStringLiteral("\n## From one machine to several\n");
    const qsizetype begin = readme.indexOf(heading);
    if (begin < 0) {
        error = QStringLiteral("README.md has no section \"From one machine to several\"");
        return {};
    }
    qsizetype end = readme.indexOf(QStringLiteral("\n## "), begin + heading.size());
    const QString section = readme.mid(begin, end < 0 ? -1 : end - begin);
    std::vector<Block> blocks;
    static const QRegularExpression fence(QStringLiteral("```sh\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression machine(QStringLiteral("^# On the ([a-z ]+)\\n"));
    for (auto it = fence.globalMatch(section); it.hasNext();) {
        const QString text = it.next().captured(1);
        const QRegularExpressionMatch m = machine.match(text);
        if (!m.hasMatch()) {
            error = QStringLiteral("a block does not name its machine:\n") + text;
            return {};
        }
        blocks.push_back({m.captured(1), text});
    }
    return blocks;
}

// One computer: a folder that is its clone (the quick start's prefix is
// .quickstart in it) and its home folder (its ODBC data sources), its
// computer name and its two ports. Its shell keeps the exported variables
// from one block to the next, as a terminal does.
struct Machine {
    QTemporaryDir folder;
    QString computer;
    int consolePort = 0;
    int httpPort = 0;
    QString consolePassword;
    QString curlAddress;  // of the last start's printed curl line

    QString Path(const QString& name = {}) const {
        return name.isEmpty() ? folder.path() : folder.filePath(name);
    }
    QString Prefix() const { return Path(QStringLiteral(".quickstart")); }

    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys()) {
            if (name.startsWith(QLatin1String("TESSALY_")) ||
                name.startsWith(QLatin1String("PG")) || name.startsWith(QLatin1String("ODBC"))) {
                environment.remove(name);
            }
        }
        environment.insert(QStringLiteral("HOME"), Path());
        // The driver manager finds the user's data sources through the
        // account's home folder, not HOME: name the machine's own file.
        environment.insert(QStringLiteral("ODBCINI"), Path(QStringLiteral(".odbc.ini")));
        environment.insert(QStringLiteral("TESSALY_COMPUTERNAME"), computer);
        // The monitor services' passes run faster.
        environment.insert(QStringLiteral("TESSALY_TIMING_SCALE"), QStringLiteral("0.2"));
        return environment;
    }

    // Runs shell text in the clone as pasted into this machine's terminal:
    // "scripts/quickstart" is the clone's script on the test build (given the
    // machine's ports at its first start; later starts find them), "sudo
    // apt-get install" checks that the packages are installed (it installs
    // nothing), a failing command ends the block.
    Output Shell(const QString& text, const QByteArray& input = {}) const {
        const QString state = Path(QStringLiteral(".shell-state"));
        const QString prelude =
            QStringLiteral(
                "set -eo pipefail\n"
                "cd '%1'\n"
                "[ ! -f '%2' ] || . '%2'\n"
                "scripts/quickstart() {\n"
                "  local ports=()\n"
                "  [ -d .quickstart ] || ports=(--console-port %3 --http-port %4)\n"
                "  '" TESSALY_SOURCE_DIR
                "/scripts/quickstart' \"$@\" --prefix \"$PWD/.quickstart\" "
                "--build-dir '" TESSALY_BUILD_DIR
                "' --no-deps \"${ports[@]}\"\n"
                "}\n"
                "sudo() {\n"
                "  [ \"$1 $2\" = 'apt-get install' ] || { echo \"not run: sudo $*\" >&2; return 1; "
                "}\n"
                "  shift 2\n"
                "  for p; do dpkg-query -W -f='${Status}\\n' \"$p\" | grep -qx 'install ok "
                "installed' "
                "|| { echo \"$p is not installed\" >&2; return 1; }; done\n"
                "}\n")
                .arg(Path(), state)
                .arg(consolePort)
                .arg(httpPort);
        const QString epilogue =
            QStringLiteral("\nexport -p | grep -Ev '^declare -x (PWD|OLDPWD|SHLVL|_)=' > '%1'\n")
                .arg(state);
        return RunProgram(QStringLiteral("bash"), {QStringLiteral("-c"), prelude + text + epilogue},
                          Environment(), 600, input);
    }

    // Takes the login and the curl line that a start printed.
    void ReadStart(const QString& output) {
        const QRegularExpressionMatch password =
            QRegularExpression(QStringLiteral("Password:\\s+(\\S+)\\s+\\(printed this once\\)"))
                .match(output);
        if (password.hasMatch()) {
            consolePassword = password.captured(1);
        }
        const QRegularExpressionMatch curl =
            QRegularExpression(QStringLiteral("(?m)^\\s*curl -i (http://\\S+)$")).match(output);
        curlAddress = curl.hasMatch() ? curl.captured(1) : QString();
    }

    // Sends the printed curl line; the HTTP monitor answers every request 400.
    void Trigger() const {
        ASSERT_FALSE(curlAddress.isEmpty());
        EXPECT_EQ(curlAddress, QStringLiteral("http://127.0.0.1:%1/quickstart/run").arg(httpPort));
        const Output out =
            RunProgram(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                        QStringLiteral("60"), curlAddress},
                       Environment());
        ASSERT_EQ(out.exitCode, 0) << out.text.toStdString();
        EXPECT_TRUE(out.text.startsWith(QLatin1String("HTTP/1.1 400"))) << out.text.toStdString();
    }

    bool started = false;
};

class SeveralComputersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        first_.computer = QStringLiteral("alpha");
        second_.computer = QStringLiteral("beta");
        for (Machine* machine : {&first_, &second_}) {
            ASSERT_TRUE(machine->folder.isValid());
            machine->consolePort = FreePort();  // each call gives another port
            machine->httpPort = FreePort();
        }
    }

    void TearDown() override {
        for (Machine* machine : {&second_, &first_}) {
            if (machine->started) {
                const Output out = machine->Shell(QStringLiteral("scripts/quickstart stop"));
                if (out.exitCode != 0) {
                    ADD_FAILURE() << machine->computer.toStdString() << ": stop after the test:\n"
                                  << out.text.toStdString();
                }
            }
            // Last resort after a failure: what the machine's prefix still runs.
            for (const QString& line : ProcessesUnder(machine->Prefix())) {
                ::kill(line.section(QLatin1Char(' '), 0, 0).toInt(), SIGKILL);
            }
        }
    }

    // Rows of the shared repository through psql: one line a row, "|" between
    // columns.
    QStringList Sql(const QString& sql) const {
        return PostgresTestServer::Shared()
            .Psql(database_, sql)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits until the repository holds `count` queued runs.
    void WaitForQueue(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Sql(QStringLiteral("select count(*) from queue")) !=
                   QStringList{QString::number(count)} &&
               std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(200);
        }
    }

    Machine first_;
    Machine second_;
    QString database_;
};

TEST_F(SeveralComputersTest, EmbeddedRepositoryMovesToPostgreSqlSharedByTwoComputers) {
    QString error;
    const std::vector<Block> blocks = SectionBlocks(error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const std::vector<QString> machines = {
        QStringLiteral("database server"), QStringLiteral("first machine"),
        QStringLiteral("first machine"), QStringLiteral("first machine"),
        QStringLiteral("second machine")};
    ASSERT_EQ(blocks.size(), machines.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].machine, machines[i]) << "block " << i;
    }

    // The quick start on the first computer, with one queued run.
    const Output quickstart = first_.Shell(QStringLiteral("scripts/quickstart start"));
    first_.started = true;
    ASSERT_EQ(quickstart.exitCode, 0) << quickstart.text.toStdString();
    first_.ReadStart(quickstart.text);
    ASSERT_FALSE(first_.consolePassword.isEmpty()) << quickstart.text.toStdString();
    first_.Trigger();
    const ConsoleClient firstConsole(first_.consolePort, first_.Path(QStringLiteral("cookies")));
    ASSERT_TRUE(firstConsole.LogIn(QStringLiteral("admin"), first_.consolePassword));
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (firstConsole.Pending() != 1 && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(200);
        }
        ASSERT_EQ(firstConsole.Pending(), 1);
    }

    // The database server's part: a login and an empty database.
    auto& server = PostgresTestServer::Shared();
    database_ = server.CreateDatabase(QStringLiteral("several"));
    // The section's variables, set to the test server.
    const auto withServer = [&](const QString& text) {
        static const QRegularExpression line(QStringLiteral("(?m)^export PGHOST=.*$"));
        const QRegularExpressionMatch m = line.match(text);
        QString values;
        static const QRegularExpression name(QStringLiteral("\\b(PG[A-Z]+)="));
        for (auto it = name.globalMatch(m.captured(0)); it.hasNext();) {
            const QString variable = it.next().captured(1);
            const QString value = variable == QLatin1String("PGHOST") ? server.Host()
                                  : variable == QLatin1String("PGPORT")
                                      ? QString::number(server.Port())
                                  : variable == QLatin1String("PGDATABASE") ? database_
                                  : variable == QLatin1String("PGUSER")     ? server.User()
                                                                            : QString();
            EXPECT_FALSE(value.isEmpty()) << variable.toStdString();
            values += QLatin1Char(' ') + variable + QLatin1Char('=') + value;
        }
        EXPECT_TRUE(m.hasMatch()) << text.toStdString();
        return QString(text).replace(m.capturedStart(), m.capturedLength(),
                                     QStringLiteral("export") + values);
    };

    // First machine: the server's address and the password typed.
    Output out = first_.Shell(withServer(blocks[1].text), server.Password().toUtf8() + '\n');
    ASSERT_EQ(out.exitCode, 0) << out.text.toStdString();
    EXPECT_FALSE(out.text.contains(server.Password())) << "the password is not shown";
    // The ODBC data source.
    out = first_.Shell(blocks[2].text);
    ASSERT_EQ(out.exitCode, 0) << out.text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(first_.Path(QStringLiteral(".odbc.ini"))));
    // Create, back up, switch, restore, start again, export.
    out = first_.Shell(blocks[3].text);
    ASSERT_EQ(out.exitCode, 0) << out.text.toStdString();
    EXPECT_FALSE(out.text.contains(server.Password())) << out.text.toStdString();
    first_.ReadStart(out.text);
    EXPECT_TRUE(out.text.contains(
        QStringLiteral("The suite runs on the repository \"Shared\" (PostgreSQL)")))
        << out.text.toStdString();

    // The embedded repository's run moved over, queued on the first computer.
    const QStringList moved =
        Sql(QStringLiteral("select queue_id, computer_name, status from queue"));
    ASSERT_EQ(moved.size(), 1) << moved.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(moved[0].section(QLatin1Char('|'), 1), QStringLiteral("alpha|P"));
    ASSERT_TRUE(firstConsole.LogIn(QStringLiteral("admin"), first_.consolePassword));
    EXPECT_EQ(firstConsole.Pending(), 1);

    // "Copy it to the second machine."
    ASSERT_TRUE(QFile::copy(first_.Path(QStringLiteral("shared.reg")),
                            second_.Path(QStringLiteral("shared.reg"))));
    out = second_.Shell(withServer(blocks[4].text));
    second_.started = true;
    ASSERT_EQ(out.exitCode, 0) << out.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(second_.Path(QStringLiteral("shared.reg"))));
    EXPECT_FALSE(QFileInfo::exists(second_.Prefix() + QStringLiteral("/var/repository.sqlite")))
        << "no embedded repository on the second computer";
    second_.ReadStart(out.text);
    ASSERT_FALSE(second_.consolePassword.isEmpty()) << out.text.toStdString();

    // One HTTP monitor per computer, each assigned to its computer's name.
    EXPECT_EQ(Sql(QStringLiteral("select computer_to_monitor, enable_execution from "
                                 "event_monitors order by computer_to_monitor"))
                  .join(QLatin1Char(' '))
                  .toStdString(),
              "alpha|1 beta|1");

    // A trigger to each computer's monitor: one run each, under its name.
    first_.Trigger();
    second_.Trigger();
    WaitForQueue(3);
    const QString movedId = moved[0].section(QLatin1Char('|'), 0, 0);
    const QStringList queued =
        Sql(QStringLiteral("select queue_id, computer_name, object_name, status from queue where "
                           "queue_id <> %1 order by computer_name")
                .arg(movedId));
    ASSERT_EQ(queued.size(), 2) << queued.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(queued[0].section(QLatin1Char('|'), 1), QStringLiteral("alpha|Quickstart package|P"));
    EXPECT_EQ(queued[1].section(QLatin1Char('|'), 1), QStringLiteral("beta|Quickstart package|P"));

    // The console of either computer counts both runs, and lists them once
    // the execution agent (no part of the suite) has started them: play its
    // part.
    const ConsoleClient secondConsole(second_.consolePort, second_.Path(QStringLiteral("cookies")));
    ASSERT_TRUE(secondConsole.LogIn(QStringLiteral("admin"), second_.consolePassword));
    EXPECT_EQ(firstConsole.Pending(), 3);
    EXPECT_EQ(secondConsole.Pending(), 3);
    Sql(QStringLiteral("update queue set status='R', started=localtimestamp where queue_id <> ") +
        movedId);
    for (const ConsoleClient* console : {&firstConsole, &secondConsole}) {
        const QString runList = console->Get(QStringLiteral("/showexecutionlog.html"));
        for (const QString& row : queued) {
            EXPECT_TRUE(runList.contains(QStringLiteral("showexecutionlogdetails.html?id=") +
                                         row.section(QLatin1Char('|'), 0, 0)))
                << row.toStdString() << "\n"
                << runList.toStdString();
        }
    }

    // Both stop; each computer's services are stamped SHUT_DOWN in the
    // shared repository (the stop command checks it).
    for (Machine* machine : {&second_, &first_}) {
        out = machine->Shell(QStringLiteral("scripts/quickstart stop"));
        machine->started = false;
        EXPECT_EQ(out.exitCode, 0) << out.text.toStdString();
    }
    EXPECT_EQ(
        Sql(QStringLiteral(
                "select node_name, count(*) from node_status where "
                "application_name in ('TSLYCONTROL32', 'TSLYHTTPWATCH32', 'TSLYFTPWATCH32') and "
                "shut_down is not null "
                "group by node_name order by node_name"))
            .join(QLatin1Char(' '))
            .toStdString(),
        "alpha|3 beta|3");
}

}  // namespace
