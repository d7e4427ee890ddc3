// The FTP/FTPS/SFTP watcher against proftpd (FTP, explicit and implicit
// FTPS, SFTP with a password) and OpenSSH's sshd (SFTP with a key).
#include "FTPCheckUn.h"
#include "KeyFolder.h"
#include "TestServers.h"
#include "WatcherRecorder.h"
#include "fixtures/FreePorts.h"
#include "tlytools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tly::monitors {
namespace {

using tly::testing::TFtpServer;
using tly::testing::TFtpServerOptions;
using tly::testing::TSilentServer;
using tly::testing::TSshServer;

// Whole minutes: Unix listings show hours and minutes only.
QDateTime BaseTime() {
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute()));
    return now.addSecs(-5 * 3600);
}

QString Text(const QDateTime& time) {
    return time.toString("yyyy-MM-dd HH:mm:ss");
}

enum class TServerKind { Ftp, FtpImplicit, SftpPassword, SshKey };

struct TTransportCase {
    const char* name;
    int tls;
    TServerKind kind;
    bool passive = true;
};

void PrintTo(const TTransportCase& c, std::ostream* out) {
    *out << c.name;
}

// One watcher with its servers, key storage and recorder.
class TFTPRig {
  public:
    TFTPRig(const TTransportCase& c, TFtpServerOptions options = {}) : kind_(c.kind) {
        if (c.kind == TServerKind::SshKey) {
            ssh = std::make_unique<TSshServer>();
            keys = std::make_unique<TKeyFolder>(QStringList{ssh->KnownHostsLine()});
            keys->AddKey("watcher-key", ssh->ClientKeyFile());
            watcher.Connection.Server = ssh->Host();
            watcher.Connection.Port = ssh->Port();
            watcher.Connection.UserName = ssh->UserName();
            watcher.Connection.UsePublicKey = true;
            watcher.Connection.SSLPublicKey = "watcher-key";
            watcher.Connection.Directory = ssh->Folder() + "/in";
        } else {
            ftp = std::make_unique<TFtpServer>(options);
            keys = std::make_unique<TKeyFolder>(QStringList{ftp->SftpKnownHostsLine()});
            watcher.Connection.Server = ftp->Host();
            watcher.Connection.Port = c.kind == TServerKind::FtpImplicit    ? ftp->ImplicitTlsPort()
                                      : c.kind == TServerKind::SftpPassword ? ftp->SftpPort()
                                                                            : ftp->Port();
            watcher.Connection.UserName = ftp->UserName;
            watcher.Connection.Password = ftp->Password;
            watcher.Connection.SSLCACert = ftp->CAFile();
            watcher.Connection.Directory = "/in";
        }
        watcher.Connection.TLS = c.tls;
        watcher.Connection.Passive = c.passive;
        if (!c.passive) {
            const std::vector<int> ports = tly::test::FreePorts(1);
            watcher.Connection.DataPortFrom = ports[0];
            watcher.Connection.DataPortTo = ports[0];
        }
        watcher.Connection.FilesMask = "*.csv";
        watcher.Connection.TimeOut = 20;
        watcher.EVENT_MONITOR_ID = 1;
        watcher.KeyStorageFolder = keys->Path();
        recorder.Describe = [](TMonitorCheck& sender) {
            auto& check = static_cast<TFTPCheck&>(sender);
            return check.FileName() + "|" + check.FileModificationDateTime() + "|" +
                   FTPMonitorParameters(check);
        };
        recorder.Attach(watcher);
    }

    void Put(const QString& relativePath, const QDateTime& modified) {
        if (kind_ == TServerKind::SshKey) {
            ssh->PutFile(relativePath, "a;b\n1;2\n", modified);
        } else {
            ftp->PutFile(relativePath, "a;b\n1;2\n", modified);
        }
    }

    std::unique_ptr<TFtpServer> ftp;
    std::unique_ptr<TSshServer> ssh;
    std::unique_ptr<TKeyFolder> keys;
    TFTPCheck watcher;
    TWatcherRecorder recorder;

  private:
    TServerKind kind_;
};

QString Fired(const QString& name, const QDateTime& time) {
    return name + "|" + Text(time) + "|<Monitor ID>=1,<FTP Monitor File Name>=" + name +
           ",<FTP Monitor Modification Date>=" + Text(time);
}

class FTPWatcherTransport : public ::testing::TestWithParam<TTransportCase> {};

// The first poll takes the baseline; a new matching file fires exactly once.
TEST_P(FTPWatcherTransport, NewFileFiresOnceAfterTheBaseline) {
    TFTPRig rig(GetParam());
    const QDateTime t0 = BaseTime();
    rig.Put("in/a.csv", t0);
    rig.Put("in/newer.txt", t0.addSecs(3 * 3600));  // not matching the mask

    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.recorder.Errors.join('\n').toStdString();
    EXPECT_EQ(rig.watcher.ModificationDateTime(), t0);

    rig.Put("in/b.csv", t0.addSecs(3600));
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    ASSERT_EQ(rig.recorder.Fired.size(), 1u);
    EXPECT_EQ(rig.recorder.Fired[0], Fired("b.csv", t0.addSecs(3600)));

    // Nothing new, and b.csv rewritten with its old time: no event.
    rig.Put("in/b.csv", t0.addSecs(3600));
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.recorder.Errors.join('\n').toStdString();
}

// Two new files between two polls: one event, for the newest.
TEST_P(FTPWatcherTransport, TwoNewFilesGiveOneEventForTheNewest) {
    TFTPRig rig(GetParam());
    const QDateTime t0 = BaseTime();
    rig.Put("in/a.csv", t0);
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    rig.Put("in/d.csv", t0.addSecs(2 * 3600 + 120));
    rig.Put("in/c.csv", t0.addSecs(2 * 3600));
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    ASSERT_EQ(rig.recorder.Fired.size(), 1u);
    EXPECT_EQ(rig.recorder.Fired[0], Fired("d.csv", t0.addSecs(2 * 3600 + 120)));
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.recorder.Errors.join('\n').toStdString();
}

// Files of one minute, one poll after another: the listing shows the minute
// only, the server's exact times tell them apart, and a new name at the very
// time of the last one is new too. One event per poll.
TEST_P(FTPWatcherTransport, FilesOfOneMinuteFireOnePerPoll) {
    TFTPRig rig(GetParam());
    const QDateTime t0 = BaseTime();
    rig.Put("in/a.csv", t0);
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    const QDateTime minute = t0.addSecs(3600);
    const struct {
        const char* name;
        int second;
    } uploads[] = {{"new1.csv", 10}, {"new2.csv", 23}, {"new0.csv", 23}};
    for (const auto& upload : uploads) {
        rig.Put(QStringLiteral("in/") + upload.name, minute.addSecs(upload.second));
        EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1) << upload.name;
        ASSERT_FALSE(rig.recorder.Fired.empty());
        EXPECT_EQ(rig.recorder.Fired.back(), Fired(upload.name, minute.addSecs(upload.second)));
    }
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    EXPECT_EQ(rig.recorder.Fired.size(), 3u);
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.recorder.Errors.join('\n').toStdString();
}

// A failing event handler (the queue insert failed): the failure is
// reported, the baseline stays, and the same file fires at the next poll.
TEST_P(FTPWatcherTransport, FailedHandlerFiresAgainAtTheNextPoll) {
    TFTPRig rig(GetParam());
    const QDateTime t0 = BaseTime();
    rig.Put("in/a.csv", t0);
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    rig.Put("in/b.csv", t0.addSecs(3600));
    rig.recorder.FailNext = true;
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    EXPECT_EQ(rig.recorder.Errors, QStringList{"1 Queue insert failed"});
    EXPECT_EQ(rig.watcher.ModificationDateTime(), t0);
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    ASSERT_EQ(rig.recorder.Fired.size(), 1u);
    EXPECT_EQ(rig.recorder.Fired[0], Fired("b.csv", t0.addSecs(3600)));
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, FTPWatcherTransport,
    ::testing::Values(TTransportCase{"PlainPassive", 0, TServerKind::Ftp},
                      TTransportCase{"PlainActive", 0, TServerKind::Ftp, false},
                      TTransportCase{"ImplicitTls", 1, TServerKind::FtpImplicit},
                      TTransportCase{"ExplicitTlsRequired", 2, TServerKind::Ftp},
                      TTransportCase{"ExplicitTlsWhenOffered", 3, TServerKind::Ftp},
                      TTransportCase{"UnknownTlsValueIsPlain", 7, TServerKind::Ftp},
                      TTransportCase{"SftpKey", 4, TServerKind::SshKey},
                      TTransportCase{"SftpPassword", 4, TServerKind::SftpPassword}),
    [](const ::testing::TestParamInfo<TTransportCase>& info) { return info.param.name; });

TEST(FTPWatcher, FileNameWithCommaAndEqualsComesOutEscaped) {
    TFTPRig rig({"Plain", 0, TServerKind::Ftp});
    const QDateTime t0 = BaseTime();
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    rig.Put("in/x,y=z.csv", t0);
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    ASSERT_EQ(rig.recorder.Fired.size(), 1u);
    const QString parameters = rig.recorder.Fired[0].section('|', 2);
    EXPECT_EQ(parameters,
              "<Monitor ID>=1,<FTP Monitor File Name>=x\\cy=z.csv,"
              "<FTP Monitor Modification Date>=" +
                  Text(t0));
    // A reader splitting pairs at "," and each pair at its first "=" gets
    // exactly the three parameters back.
    const StringArray pairs = SplitString(parameters, ",");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(UnescapeSpecialChars(pairs[1].section('=', 1)), "x,y=z.csv");
}

// An empty folder gives the baseline "nothing yet": the first file fires.
TEST(FTPWatcher, FirstFileInAnEmptyFolderFires) {
    TFTPRig rig({"Plain", 0, TServerKind::Ftp});
    rig.Put("in/.keep", BaseTime());
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    EXPECT_FALSE(rig.watcher.ModificationDateTime().isValid());
    rig.Put("in/b.csv", BaseTime());
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.recorder.Errors.join('\n').toStdString();
}

// A failed first poll records no baseline: the next successful poll fires
// for the newest file. The password never shows in the report.
TEST(FTPWatcher, FailedFirstPollLeavesNoBaseline) {
    TFTPRig rig({"Plain", 0, TServerKind::Ftp});
    rig.Put("in/a.csv", BaseTime());
    rig.watcher.Connection.Password = "wrong-password-123";
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    ASSERT_EQ(rig.recorder.Errors.size(), 1);
    EXPECT_TRUE(rig.recorder.Errors[0].startsWith("1 ")) << rig.recorder.Errors[0].toStdString();
    EXPECT_FALSE(rig.recorder.Errors[0].contains("wrong-password-123"));
    rig.watcher.Connection.Password = rig.ftp->Password;
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    EXPECT_EQ(rig.recorder.Fired.at(0), Fired("a.csv", BaseTime()));
}

// A baseline kept on disk stands for the first poll of the next watcher of
// the same row; a dropped row's baseline is forgotten, so a row made later
// with the same id and place starts from a fresh baseline.
TEST(FTPWatcher, ADroppedWatchersKeptBaselineIsForgotten) {
    TFTPRig rig({"Plain", 0, TServerKind::Ftp});
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString kept = folder.path() + "/1.baseline";
    const auto poll = [&] {
        TFTPCheck watcher(folder.path());
        watcher.Connection = rig.watcher.Connection;
        watcher.EVENT_MONITOR_ID = 1;
        watcher.KeyStorageFolder = rig.watcher.KeyStorageFolder;
        rig.recorder.Attach(watcher);
        return rig.recorder.Poll(watcher);
    };
    rig.Put("in/a.csv", BaseTime());
    EXPECT_EQ(poll(), 0);
    ASSERT_TRUE(QFile::exists(kept));
    rig.Put("in/b.csv", BaseTime().addSecs(60));
    EXPECT_EQ(poll(), 1);  // the kept baseline: b.csv came after it

    rig.Put("in/c.csv", BaseTime().addSecs(120));
    {
        TFTPCheck watcher(folder.path());
        watcher.EVENT_MONITOR_ID = 1;
        watcher.Dropped();
    }
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(poll(), 0);  // a fresh baseline: c.csv was there at the start
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.recorder.Errors.join('\n').toStdString();
}

TEST(FTPWatcher, MissingFolderIsReported) {
    TFTPRig rig({"Plain", 0, TServerKind::Ftp});
    rig.watcher.Connection.Directory = "/no-such-folder";
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    EXPECT_EQ(rig.recorder.Errors.size(), 1);
}

// A mask with a line break would smuggle a second command: refused before
// anything is sent.
TEST(FTPWatcher, MaskWithLineBreakIsRefused) {
    TFTPRig rig({"Plain", 0, TServerKind::Ftp});
    rig.watcher.Connection.FilesMask = "*.csv\r\nDELE a.csv";
    rig.Put("in/a.csv", BaseTime());
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    EXPECT_EQ(rig.recorder.Errors.size(), 1);
    EXPECT_FALSE(rig.ftp->CommandLog().contains("DELE"));
}

// Certificates that must not be trusted: never fires, always reported.
TEST(FTPWatcher, UntrustedCertificateNeverFires) {
    const struct {
        const char* name;
        int tls;
        TServerKind kind;
        QStringList certificateNames;
        bool untrustedCA;
    } cases[] = {
        {"implicit, other CA", 1, TServerKind::FtpImplicit, {"localhost", "127.0.0.1"}, true},
        {"required, other CA", 2, TServerKind::Ftp, {"localhost", "127.0.0.1"}, true},
        {"when offered, other CA", 3, TServerKind::Ftp, {"localhost", "127.0.0.1"}, true},
        {"required, wrong host name", 2, TServerKind::Ftp, {"other.test"}, false},
        {"implicit, wrong host name", 1, TServerKind::FtpImplicit, {"other.test"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFtpServerOptions options;
        options.CertificateNames = c.certificateNames;
        TFTPRig rig({c.name, c.tls, c.kind}, options);
        if (c.untrustedCA) {
            rig.watcher.Connection.SSLCACert = rig.ftp->UntrustedCAFile();
        }
        rig.Put("in/a.csv", BaseTime());
        EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
        rig.Put("in/b.csv", BaseTime().addSecs(3600));
        EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
        EXPECT_TRUE(rig.recorder.Fired.empty());
        EXPECT_EQ(rig.recorder.Errors.size(), 2);
        EXPECT_FALSE(rig.ftp->CommandLog().contains("PASS"));
    }
}

// TLS 2 against a server without TLS fails before the login: the server
// never receives USER or PASS. TLS 3 against it lists in plain FTP.
TEST(FTPWatcher, RequiredTlsNeverFallsBackToPlainText) {
    TFtpServerOptions options;
    options.Tls = false;
    TFTPRig rig({"Plain server", 2, TServerKind::Ftp}, options);
    rig.Put("in/a.csv", BaseTime());
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    ASSERT_EQ(rig.recorder.Errors.size(), 1);
    const QString log = rig.ftp->CommandLog();
    EXPECT_TRUE(log.contains("AUTH")) << log.toStdString();
    EXPECT_FALSE(log.contains("USER")) << log.toStdString();
    EXPECT_FALSE(log.contains("PASS")) << log.toStdString();

    rig.recorder.Errors.clear();
    rig.watcher.Connection.TLS = 3;
    rig.Put("in/b.csv", BaseTime().addSecs(3600));
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);  // the failed first poll left no baseline
    EXPECT_TRUE(rig.recorder.Errors.isEmpty()) << rig.recorder.Errors.join('\n').toStdString();
    EXPECT_TRUE(rig.ftp->CommandLog().contains("PASS"));
}

TEST(SFTPWatcher, UpperCaseMaskMatchesLowerCaseName) {
    TFTPRig rig({"SftpKey", 4, TServerKind::SshKey});
    rig.watcher.Connection.FilesMask = "*.CSV";
    rig.Put("in/old.csv", BaseTime());
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    rig.Put("in/data.csv", BaseTime().addSecs(60));
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    EXPECT_EQ(rig.recorder.Fired.at(0).section('|', 0, 0), "data.csv");
}

// SFTP keeps the seconds of the modification time.
TEST(SFTPWatcher, SecondsOfTheModificationTimeCount) {
    TFTPRig rig({"SftpKey", 4, TServerKind::SshKey});
    const QDateTime t0 = BaseTime();
    rig.Put("in/a.csv", t0);
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    rig.Put("in/b.csv", t0.addSecs(17));
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 1);
    EXPECT_EQ(rig.recorder.Fired.at(0), Fired("b.csv", t0.addSecs(17)));
}

// Host keys that are not known, or known differently: never fires, reported,
// and the server never sees a login.
TEST(SFTPWatcher, UnknownOrWrongHostKeyNeverFires) {
    for (const bool wrongKey : {false, true}) {
        SCOPED_TRACE(wrongKey ? "wrong key" : "unknown host");
        TFTPRig rig({"SftpKey", 4, TServerKind::SshKey});
        QStringList knownHosts;
        if (wrongKey) {
            // This host and port with another Ed25519 key (the client's).
            QFile otherKey(rig.ssh->ClientKeyFile() + ".pub");
            ASSERT_TRUE(otherKey.open(QIODevice::ReadOnly));
            knownHosts << QString("[127.0.0.1]:%1 ").arg(rig.ssh->Port()) +
                              QString::fromUtf8(otherKey.readAll()).section(' ', 0, 1);
        }
        TKeyFolder keys(knownHosts);
        keys.AddKey("watcher-key", rig.ssh->ClientKeyFile());
        rig.watcher.KeyStorageFolder = keys.Path();
        rig.Put("in/a.csv", BaseTime());
        EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
        rig.Put("in/b.csv", BaseTime().addSecs(60));
        EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
        EXPECT_TRUE(rig.recorder.Fired.empty());
        ASSERT_EQ(rig.recorder.Errors.size(), 2);
        EXPECT_TRUE(
            rig.recorder.Errors[0].contains(wrongKey ? "does not match" : "not in the known"))
            << rig.recorder.Errors[0].toStdString();
        EXPECT_FALSE(rig.ssh->LogText().contains("Accepted"));
    }
}

TEST(SFTPWatcher, KeyNamesOutsideTheStorageAreRefused) {
    const struct {
        const char* keyName;
        const char* error;
    } cases[] = {
        {"absent", "1 Private key can not be empty"},
        {"", "1 Private key can not be empty"},
        {"../watcher-key", "1 Invalid private key name: ../watcher-key"},
        {"/etc/ssh/ssh_host_ed25519_key",
         "1 Invalid private key name: /etc/ssh/ssh_host_ed25519_key"},
    };
    TFTPRig rig({"SftpKey", 4, TServerKind::SshKey});
    for (const auto& c : cases) {
        rig.recorder.Errors.clear();
        rig.watcher.Connection.SSLPublicKey = c.keyName;
        EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
        EXPECT_EQ(rig.recorder.Errors, QStringList{c.error});
    }
}

TEST(SFTPWatcher, WrongPasswordIsReportedWithoutThePassword) {
    TFTPRig rig({"SftpPassword", 4, TServerKind::SftpPassword});
    rig.watcher.Connection.Password = "wrong-password-456";
    EXPECT_EQ(rig.recorder.Poll(rig.watcher), 0);
    ASSERT_EQ(rig.recorder.Errors.size(), 1);
    EXPECT_FALSE(rig.recorder.Errors[0].contains("wrong-password-456"));
}

// A server that accepts the connection and never answers holds a poll no
// longer than the connection's time-out (2 s here, against a default of 60).
TEST(FTPWatcher, SilentServerEndsThePollAtTheTimeOut) {
    for (const int tls : {0, 1, 2, 4}) {
        SCOPED_TRACE(tls);
        TSilentServer silent;
        TFTPCheck watcher;
        TWatcherRecorder recorder;
        recorder.Attach(watcher);
        watcher.EVENT_MONITOR_ID = 9;
        watcher.Connection.Server = "127.0.0.1";
        watcher.Connection.Port = silent.Port();
        watcher.Connection.TLS = tls;
        watcher.Connection.FilesMask = "*.csv";
        watcher.Connection.TimeOut = 2;
        watcher.Connection.UserName = "u";
        watcher.Connection.Password = "p";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(recorder.Poll(watcher), 0);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(20));
        ASSERT_EQ(recorder.Errors.size(), 1);
        EXPECT_TRUE(recorder.Errors[0].startsWith("9 ")) << recorder.Errors[0].toStdString();
        EXPECT_EQ(silent.Connections(), 1);
    }
}

}  // namespace
}  // namespace tly::monitors
