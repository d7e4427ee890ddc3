// What the end-to-end tests of the quick start share: programs run to their
// end, free loopback ports, the processes of an installation, and the
// console as a browser meets it.
#pragma once

#include "LoopbackSockets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <utility>

namespace tly::test::quickstart {

struct Output {
    int exitCode = -1;
    QString text;  // standard output and error
};

// Runs a program to its end, with `input` on its standard input.
inline Output RunProgram(
    const QString& program, const QStringList& args,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    int timeoutSeconds = 600, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (process.waitForStarted()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(timeoutSeconds * 1000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QString::fromUtf8(process.readAll()) + QStringLiteral("\n(did not finish)")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The processes whose program lies under `folder`: "pid program" each.
inline QStringList ProcessesUnder(const QString& folder) {
    QStringList found;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty()) {
        return found;
    }
    const QString prefix = canonical + QLatin1Char('/');
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) {
            continue;
        }
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe.startsWith(prefix)) {
            found << pid + QLatin1Char(' ') + exe;
        }
    }
    return found;
}

// The console as a browser meets it: one cookie jar, logged in by the form.
class ConsoleClient {
  public:
    ConsoleClient(int port, QString jar) : port_(port), jar_(std::move(jar)) {}

    // Status line, headers and body.
    QString Get(const QString& path, const QStringList& extra = {}) const {
        const Output out = RunProgram(
            QStringLiteral("curl"),
            QStringList{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                        QStringLiteral("60"), QStringLiteral("-b"), jar_, QStringLiteral("-c"),
                        jar_} +
                extra + QStringList{QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)});
        return out.text;
    }

    bool LogIn(const QString& user, const QString& password) const {
        QFile::remove(jar_);
        const QString answer =
            Get(QStringLiteral("/login.html"),
                {QStringLiteral("--data-urlencode"), QStringLiteral("username=") + user,
                 QStringLiteral("--data-urlencode"), QStringLiteral("password=") + password});
        return answer.contains(
            QRegularExpression(QStringLiteral("(?im)^Location: .*/index\\.html")));
    }

    // The dashboard's "Pending" figure; -1 when the page does not show it.
    int Pending() const {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Pending</dt><dd>(\\d+)</dd>"))
                .match(Get(QStringLiteral("/index.html")));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

  private:
    int port_;
    QString jar_;
};

}  // namespace tly::test::quickstart
