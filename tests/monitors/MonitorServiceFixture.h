// The end-to-end tests of one monitor program: a copy of the real program
// installed and run as a service under the local service back end, against a
// fresh repository reached through a private settings hive, with the event
// log in a file, the debug logs beside the copy and the times of the frame
// scaled to a fiftieth. Waits are on conditions, with deadlines generous
// enough for a loaded machine.
#pragma once

#include "FrameTestSupport.h"
#include "LocalServiceManager.h"
#include "MonitorProgram.h"
#include "TlyToolsSVC.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <vector>

namespace tly::monitors::test {

// Waits until the condition holds; false after three minutes (a guard
// against a hang, never a measure).
inline bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 18000; ++i) {
        if (condition()) {
            return true;
        }
        QThread::msleep(10);
    }
    return condition();
}

inline bool ProcessAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const char state = text.at(text.lastIndexOf(')') + 2);
    return state != 'Z' && state != 'X';
}

// The number of threads of a process; -1 when it has gone.
inline int ProcessThreads(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:")) {
            return line.mid(8).trimmed().toInt();
        }
    }
    return -1;
}

class MonitorServiceFixture {
  protected:
    // Environment, repository and a package (object 500) to queue.
    void Prepare(RepositoryKind kind) {
        auto set = [this](const char* name, const QString& value) {
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
        };
        set("TESSALY_SERVICES", folder_.Folder() + "/services");
        set("TESSALY_SERVICE_MANAGER", "local");
        set("TESSALY_TIMING_SCALE", "0.02");
        set("TESSALY_QUEUES", folder_.Folder() + "/queues");
        repo_ = std::make_unique<FrameRepository>(kind, folder_.Folder());
        repo_->WriteSettings(folder_.HivePath());
        repo_->AddPackage(500, QStringLiteral("Nightly load"));
    }

    // Every test ends with its service stopped; a copy alive here is a
    // fault, killed so that nothing is left behind.
    void Cleanup() {
        for (const QString& file : QDir(folder_.Folder() + "/services").entryList({"*.pid"})) {
            QFile pidFile(folder_.Folder() + "/services/" + file);
            pidFile.open(QIODevice::ReadOnly);
            const qint64 pid = pidFile.readAll().split(' ').value(0).toLongLong();
            if (ProcessAlive(pid)) {
                ADD_FAILURE() << "process " << pid << " of " << file.toStdString()
                              << " left running";
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    // Installs a copy of the program in the test's folder (its debug logs go
    // there) and starts it as a service, `beforeStart` run between the two;
    // the service name.
    QString InstallAndStart(const char* programPath,
                            const std::function<void()>& beforeStart = {}) {
        const QString name = QFileInfo(QString::fromUtf8(programPath)).fileName();
        QDir().mkpath(folder_.Folder() + "/bin");
        program_ = name;
        const QString copy = folder_.Folder() + "/bin/" + name;
        QFile::copy(QString::fromUtf8(programPath), copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess install;
        install.start(copy, {QStringLiteral("/install"), QStringLiteral("/silent")});
        EXPECT_TRUE(install.waitForFinished(60000));
        EXPECT_EQ(install.exitCode(), 0);
        service_ = name.toUpper() + QStringLiteral("32");
        if (beforeStart) {
            beforeStart();
        }
        EXPECT_TRUE(ServiceStartAndWait(QString(), service_));
        pid_ = Pid();
        return service_;
    }
    bool Stop() { return ServiceStopAndWait(QString(), service_); }

    qint64 Pid() const {
        const auto status = LocalServiceManager(folder_.Folder() + "/services").Status(service_);
        return status ? status->pid : 0;
    }

    // The debug log of the process started last (empty until written).
    QString DebugLog() const {
        const QStringList files =
            QDir(folder_.Folder() + "/bin")
                .entryList({program_ + QStringLiteral("_*_%1.log").arg(pid_)});
        if (files.isEmpty()) {
            return {};
        }
        QFile file(folder_.Folder() + "/bin/" + files.first());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The texts of the debug log's lines (after the time and the TAB).
    QStringList DebugTexts() const {
        QStringList texts;
        for (const QString& line : DebugLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            texts << line.section(QLatin1Char('\t'), 1);
        }
        return texts;
    }

    qint64 Count(const QString& sql, const DbParams& params = {}) {
        return repo_->Int(sql, params);
    }
    qint64 QueueRows() { return Count(QStringLiteral("select count(*) from QUEUE")); }
    qint64 Executions(int id) {
        return Count(QStringLiteral("select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where "
                                    "EVENT_MONITOR_ID = :ID"),
                     {{"ID", id}});
    }
    QStringList QueuedParameters() {
        QStringList texts;
        for (const auto& row :
             repo_->Rows(QStringLiteral("select OBJECT_PARAMETERS from QUEUE order by QUEUE_ID"))) {
            texts << DecompressBlobText(row[0].toByteArray());
        }
        return texts;
    }
    std::map<QString, QVariant> NodeStatus() {
        return repo_->Row(QStringLiteral("select * from NODE_STATUS where APPLICATION_NAME = :A"),
                          {{"A", service_}});
    }
    // Waits until the worker has written `count` more heartbeats (each one
    // begins a refresh step: the stop flag and the monitor list are read
    // right after it).
    bool Heartbeats(int count) {
        QVariant last = NodeStatus()["LAST_HART_BEAT"];
        int seen = 0;
        return Eventually([&] {
            const QVariant now = NodeStatus()["LAST_HART_BEAT"];
            if (now != last) {
                last = now;
                ++seen;
            }
            return seen >= count;
        });
    }
    QStringList EventTexts() const { return folder_.EventTexts(); }

    FrameEnvironment folder_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<FrameRepository> repo_;
    QString program_;
    QString service_;
    qint64 pid_ = 0;  // of the process started last
};

}  // namespace tly::monitors::test
