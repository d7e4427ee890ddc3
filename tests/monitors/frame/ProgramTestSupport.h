// What the end-to-end tests of the monitor programs share: a private
// environment (settings hive, event log, local service back end, timing
// scale), a fresh repository, a copy of a program in the test's folder (its
// debug logs go there, its service name comes from its file name), and waits
// for conditions with a generous deadline instead of fixed sleeps.
#pragma once

#include "FrameTestSupport.h"
#include "LocalServiceManager.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>

namespace tly::monitors::test {

// Waits until the condition holds; false when it still does not after the
// deadline (a guard against a hang, far above what any step needs).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::seconds deadline = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        QThread::msleep(10);
    }
    return condition();
}

// Whether a process exists and has not ended (a zombie counts as ended).
inline bool Alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const char state = text.at(text.lastIndexOf(')') + 2);
    return state != 'Z' && state != 'X';
}

class ProgramsFixture {
  protected:
    void Prepare(RepositoryKind kind) {
        auto set = [this](const char* name, const QString& value) {
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
        };
        set("TESSALY_SERVICES", folder_.Folder() + "/services");
        set("TESSALY_SERVICE_MANAGER", "local");
        set("TESSALY_TIMING_SCALE", "0.02");
        set("TESSALY_QUEUES", folder_.Folder() + "/queues");
        set("TESSALY_SSH_KEYS", folder_.Folder() + "/ssh");
        repo_ = std::make_unique<FrameRepository>(kind, folder_.Folder());
        repo_->WriteSettings(folder_.HivePath(), kLogDir);
        repo_->AddPackage(500, QStringLiteral("Nightly load"));
    }
    void Cleanup() {
        // Every test ends with its services stopped; a copy alive here is a
        // fault, killed so that nothing is left behind.
        for (const QString& file : QDir(folder_.Folder() + "/services").entryList({"*.pid"})) {
            QFile pidFile(folder_.Folder() + "/services/" + file);
            pidFile.open(QIODevice::ReadOnly);
            const qint64 pid = pidFile.readAll().split(' ').value(0).toLongLong();
            if (Alive(pid)) {
                ADD_FAILURE() << "process " << pid << " of " << file.toStdString()
                              << " left running";
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }
    // A copy of the program in the test's own folder.
    QString InstallCopy(const char* path) {
        const QString name = QFileInfo(QString::fromUtf8(path)).fileName();
        QDir().mkpath(folder_.Folder() + "/bin");
        const QString copy = folder_.Folder() + "/bin/" + name;
        QFile::copy(QString::fromUtf8(path), copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return copy;
    }
    struct Result {
        int code = -1;
        QString out;
        QString err;
    };
    Result RunProgram(const QString& program, const QStringList& args) {
        QProcess process;
        process.start(program, args);
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    LocalServiceManager Manager() const {
        return LocalServiceManager(folder_.Folder() + "/services");
    }
    qint64 Pid(const QString& name) {
        const auto status = Manager().Status(name);
        return status ? status->pid : 0;
    }
    qint64 Count(const QString& sql) { return repo_->Int(sql); }
    std::map<QString, QVariant> NodeStatus(const QString& applicationName) {
        return repo_->Row(QStringLiteral("select * from NODE_STATUS where APPLICATION_NAME = :A"),
                          {{"A", applicationName}});
    }
    // The debug log of one process of a program (empty until written).
    QString DebugLogOf(const QString& program, qint64 pid) {
        const QStringList files = QDir(folder_.Folder() + "/bin")
                                      .entryList({program + QStringLiteral("_*_%1.log").arg(pid)});
        if (files.isEmpty()) {
            return {};
        }
        QFile file(folder_.Folder() + "/bin/" + files.first());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static inline const QString kLogDir = QStringLiteral("/var/log/tly");

    FrameEnvironment folder_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<FrameRepository> repo_;
};

}  // namespace tly::monitors::test
