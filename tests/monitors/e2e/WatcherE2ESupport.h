// What the end-to-end tests of the FTP, IMAP4 and POP3 monitor programs
// share: the program run as a service under the local back end against a
// fresh repository, its monitor and connection rows, its QUEUE rows and
// debug log, and a small libcurl client that uploads files the way a user
// would (to a temporary name, renamed when complete).
#pragma once

#include "ProgramTestSupport.h"
#include "TlyToolsSVC.h"
#include "tlytools.h"

#include <curl/curl.h>

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tly::monitors::test {

inline constexpr int kMonitorId = 1;
inline constexpr int kConnectionId = 60;
inline constexpr int kPackageId = 500;

// The EVENT_MONITOR_PARAMETERS of an FTP monitor row: folder and mask are
// items 3 and 4 of the comma-separated list, escaped.
inline QString FTPMonitorRowParameters(const QString& folder, const QString& mask) {
    return QStringLiteral("0,0,0,") + EscapeSpecialChars(folder) + QLatin1Char(',') +
           EscapeSpecialChars(mask);
}

// Occurrences of a regular expression (one per line) in a text.
inline int Lines(const QString& text, const QString& pattern) {
    const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
    int count = 0;
    for (auto it = expression.globalMatch(text); it.hasNext(); it.next()) {
        ++count;
    }
    return count;
}

// One file transfer with libcurl.
struct TUpload {
    QString url;  // of the folder, ending in "/"
    QString user;
    QString password;
    QString caFile;          // FTPS: the test CA
    QString knownHostsFile;  // SFTP: the server's host key
    QString privateKeyFile;  // SFTP: key login instead of the password
    bool sftp = false;
    QString folderPath;  // SFTP: the folder as the server names it, for the rename

    // Stores `content` as `name` in the folder: written under a temporary
    // name and renamed when complete, so that no listing sees half a file.
    QString Put(const QString& name, const QByteArray& content) const {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            return QStringLiteral("no curl handle");
        }
        const QString part = name + QStringLiteral(".part");
        const QByteArray target = (url + part).toUtf8();
        const QByteArray userBytes = user.toUtf8();
        const QByteArray passwordBytes = password.toUtf8();
        const QByteArray ca = caFile.toUtf8();
        const QByteArray knownHosts = knownHostsFile.toUtf8();
        const QByteArray key = privateKeyFile.toUtf8();
        const QByteArray publicKey = (privateKeyFile + QStringLiteral(".pub")).toUtf8();
        QByteArray renameFrom;
        QByteArray renameTo;
        if (sftp) {
            renameFrom =
                ("rename \"" + folderPath + part + "\" \"" + folderPath + name + "\"").toUtf8();
        } else {
            renameFrom = ("RNFR " + part).toUtf8();
            renameTo = ("RNTO " + name).toUtf8();
        }
        curl_slist* post = curl_slist_append(nullptr, renameFrom.constData());
        if (!renameTo.isEmpty()) {
            post = curl_slist_append(post, renameTo.constData());
        }
        struct TSource {
            QByteArray data;
            qsizetype offset = 0;
        } source{content};
        auto read = +[](char* buffer, size_t size, size_t count, void* self) -> size_t {
            auto* s = static_cast<TSource*>(self);
            const size_t n =
                std::min(size * count, static_cast<size_t>(s->data.size() - s->offset));
            std::memcpy(buffer, s->data.constData() + s->offset, n);
            s->offset += static_cast<qsizetype>(n);
            return n;
        };
        curl_easy_setopt(curl, CURLOPT_URL, target.constData());
        curl_easy_setopt(curl, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, post);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (!ca.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
        }
        if (sftp) {
            curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, knownHosts.constData());
            if (key.isEmpty()) {
                curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES,
                                 static_cast<long>(CURLSSH_AUTH_PASSWORD));
                curl_easy_setopt(curl, CURLOPT_PASSWORD, passwordBytes.constData());
            } else {
                curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES,
                                 static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
                curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, key.constData());
                curl_easy_setopt(curl, CURLOPT_SSH_PUBLIC_KEYFILE, publicKey.constData());
            }
        } else {
            curl_easy_setopt(curl, CURLOPT_PASSWORD, passwordBytes.constData());
        }
        const CURLcode result = curl_easy_perform(curl);
        curl_slist_free_all(post);
        curl_easy_cleanup(curl);
        return result == CURLE_OK ? QString() : QString::fromUtf8(curl_easy_strerror(result));
    }
};

// A monitor program run as a service against the fixture's repository.
class WatcherProgramFixture : public ProgramsFixture {
  protected:
    // Installs a copy of the program and starts it as a service.
    void StartService(const char* programPath) {
        const QString path = InstallCopy(programPath);
        program_ = QFileInfo(path).fileName();
        service_ = program_.toUpper() + QStringLiteral("32");
        const Result installed = RunProgram(path, {"/install", "/silent"});
        ASSERT_EQ(installed.code, 0) << installed.err.toStdString();
        ASSERT_TRUE(ServiceStartAndWait(QString(), service_));
        pid_ = Pid(service_);
        ASSERT_GT(pid_, 0);
    }
    void StopService() { ASSERT_TRUE(ServiceStopAndWait(QString(), service_)); }

    void AddConnection(const TConnectionSpec& connection) {
        repo_->AddConnection(kConnectionId, CompressBlobText(connection.Text()));
    }
    void AddMonitor(int type, const QString& parameters = {}) {
        repo_->AddMonitor({.id = kMonitorId,
                           .type = type,
                           .objectId = kPackageId,
                           .connectionId = kConnectionId,
                           .parameters = parameters,
                           .expected = kExpected});
    }

    QString DebugLog() { return DebugLogOf(program_, pid_); }
    // Lines of the debug log that report a failure of the watcher.
    int FailureLines() { return Lines(DebugLog(), QStringLiteral("\t%1 ").arg(kMonitorId)); }
    qint64 QueueRows() { return Count(QStringLiteral("select count(*) from QUEUE")); }
    qint64 Executions() {
        return Count(QStringLiteral(
            "select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where EVENT_MONITOR_ID = 1"));
    }
    // Every QUEUE row, oldest first, by upper-cased column name.
    std::vector<std::map<QString, QVariant>> QueueRowList() {
        std::vector<std::map<QString, QVariant>> rows;
        for (const auto& id :
             repo_->Rows(QStringLiteral("select QUEUE_ID from QUEUE order by QUEUE_ID"))) {
            rows.push_back(repo_->Row(QStringLiteral("select * from QUEUE where QUEUE_ID = :ID"),
                                      {{"ID", id[0]}}));
        }
        return rows;
    }

    // What every QUEUE row of a monitor event holds.
    void ExpectQueuedExecution(const std::map<QString, QVariant>& row, const QString& parameters) {
        const qint64 id = row.at("QUEUE_ID").toLongLong();
        EXPECT_EQ(row.at("STATUS").toString(), "P");
        EXPECT_EQ(row.at("USE_AGENT").toInt(), 1);
        EXPECT_EQ(row.at("OBJECT_ID").toInt(), kPackageId);
        EXPECT_EQ(row.at("OBJECT_NAME").toString(), "Nightly load");
        EXPECT_EQ(row.at("OBJECT_TYPE").toInt(), 300);
        EXPECT_EQ(row.at("COMPUTER_NAME").toString(), "runner1");
        EXPECT_EQ(row.at("APPLICATION_SUBMITTED").toString(), program_ + QStringLiteral("32"));
        EXPECT_EQ(row.at("APPLICATION_EXECUTED_PLATFORM").toString(), kPlatform);
        EXPECT_EQ(row.at("LOG_FILE").toString(),
                  kLogDir + QStringLiteral("/Package_%1.log").arg(id));
        EXPECT_EQ(row.at("EXPECTED_EXECUTION_TIME").toDateTime(), kExpected);
        EXPECT_TRUE(row.at("STARTED").isNull());
        EXPECT_FALSE(row.at("SUBMITED").isNull());
        EXPECT_EQ(DecompressBlobText(row.at("OBJECT_PARAMETERS").toByteArray()), parameters);
    }

    static inline const QDateTime kExpected = QDateTime(QDate(2024, 3, 1), QTime(6, 30));

    QString program_;
    QString service_;
    qint64 pid_ = 0;
};

}  // namespace tly::monitors::test
