/*
 * Starts servers on loopback for the tests: FTP, SSH, mail and SMTP daemons as child processes,
 * and two scripted ones as threads of the test program. A daemon's constructor fills a temporary
 * folder with accounts, keys and certificates, then goes through StartOnFreePorts, which chooses
 * ports, writes the port-dependent settings, launches a TServerProcess and waits until the ports
 * accept connections. Later calls work on the files in that folder: they place test data where the
 * daemon reads it and return its logs as text. The in-process servers bind a port that the system
 * picks and stop through a flag that their loops poll.
 */
#include "TestServers.h"

#include "fixtures/FreePorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace tly::testing {

namespace {

using namespace std::chrono_literals;

// Being [[noreturn]], it lets callers go straight on after a failed check, as NobodyUser() does
// after testing for a null entry.
[[noreturn]] void Fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// A file that cannot be opened reads as empty text, so a log that does not exist yet looks the
// same as an empty one.
QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Replaces the content of an existing file. The permissions are set last and by default admit the
// owner alone; callers pass wider ones where other users have to read the file.
void WriteText(const QString& path, const QString& text,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail(QStringLiteral("Cannot write %1").arg(path));
    }
    file.write(text.toUtf8());
    file.close();
    file.setPermissions(permissions);
}

// Runs a tool to its end; its output goes to `logFile`. Fails with that
// output when the tool fails.
void RunTool(const QString& program, const QStringList& arguments, const QString& logFile) {
    // argv points into these strings, so it is filled only when `storage` is complete: a push_back
    // that reallocates would move the strings and leave earlier pointers dangling.
    std::vector<std::string> storage;
    storage.push_back(program.toStdString());
    for (const QString& a : arguments) {
        storage.push_back(a.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const std::string log = logFile.toStdString();
    // O_APPEND lets several runs share one log. O_CLOEXEC closes this descriptor in the tool,
    // while the copies that dup2 puts on 1 and 2 stay open across the exec.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    // The strings were prepared before the fork, so the child allocates nothing; in a program with
    // several threads, an allocation here could wait for a lock that no thread of the child will
    // release.
    if (pid == 0) {
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and the buffered output
        // inherited from the test program.
        _exit(127);
    }
    if (fd >= 0) {
        close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal counts as failed too. As the log is appended to, the message can
    // also show the output of earlier runs.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail(QStringLiteral("%1 failed:\n%2").arg(program, ReadText(logFile)));
    }
}

// Catches the output by giving RunTool a log file of its own. The file is removed first because
// RunTool appends, and leftover text would become part of the result. Error output ends up in the
// result as well.
QString RunToolOutput(const QString& program, const QStringList& arguments,
                      const QString& scratchFile) {
    QFile::remove(scratchFile);
    RunTool(program, arguments, scratchFile);
    const QString text = ReadText(scratchFile).trimmed();
    QFile::remove(scratchFile);
    return text;
}

// The effective user counts. The FTP, SSH and mail servers call this first, so that a run without
// the rights stops with a clear message and not halfway through handing folders over.
void RequireRoot() {
    if (geteuid() != 0) {
        Fail(QStringLiteral("The test servers run their daemons as root"));
    }
}

// The ids are plain ints, as in MakeFolder and WriteFileAt, where a negative uid leaves the owner
// unchanged.
struct TUser {
    int uid;
    int gid;
};

// The ids are copied out, since getpwnam returns storage that a later lookup may overwrite.
TUser NobodyUser() {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) {
        Fail(QStringLiteral("No user \"nobody\""));
    }
    return {static_cast<int>(user->pw_uid), static_cast<int>(user->pw_gid)};
}

// Creates missing parents as well, but applies mode and owner to the last folder alone. The
// explicit chmod gives the exact mode whatever the umask is, and it also applies to a folder that
// existed before.
void MakeFolder(const QString& path, int uid = -1, int gid = -1, mode_t mode = 0755) {
    QDir().mkpath(path);
    const std::string p = path.toStdString();
    chmod(p.c_str(), mode);
    if (uid >= 0) {
        if (chown(p.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
            Fail(QStringLiteral("Cannot hand %1 over").arg(path));
        }
    }
}

// The temporary folder must be passable for daemons' unprivileged parts.
void OpenUp(const QTemporaryDir& dir) {
    if (!dir.isValid()) {
        Fail(QStringLiteral("Cannot create a temporary folder"));
    }
    // QTemporaryDir creates its folder for the owner alone; with 0755 other users can pass through
    // it and list it, but not write to it.
    chmod(dir.path().toStdString().c_str(), 0755);
}

// The daemon ended before it listened: most often one of its ports, free a
// moment before, had been taken meanwhile (another test's connection got it
// as its local port).
class TEndedAtStartUp : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs `start` (ports chosen, configuration written, daemon started and
// awaited); a daemon that ended at start-up is started again on new ports,
// three times in all.
template <typename Start>
void StartOnFreePorts(Start start) {
    constexpr int kAttempts = 3;
    // The loop is left by the return or by the rethrow. With three attempts, a daemon that ends
    // during the first or second is tried again, and the third failure reaches the caller. Other
    // exceptions, such as the time-out in WaitForServer, pass through at once.
    for (int attempt = 1;; ++attempt) {
        try {
            start();
            return;
        } catch (const TEndedAtStartUp&) {
            if (attempt == kAttempts) {
                throw;
            }
        }
    }
}

// Tells two failures apart: a process that has ended raises TEndedAtStartUp, which
// StartOnFreePorts answers with new ports, while one that lives but accepts nothing for 20 seconds
// ends in Fail and is not retried.
void WaitForServer(TServerProcess& process, int port, const QString& logFile, const QString& name) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process.Running()) {
            throw TEndedAtStartUp(QStringLiteral("%1 ended at start-up:\n%2")
                                      .arg(name, ReadText(logFile))
                                      .toStdString());
        }
        // The short wait of 50 ms leads back to the Running() check soon, so an ended daemon is
        // noticed long before the deadline.
        if (WaitUntilListening(port, 50)) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    Fail(QStringLiteral("%1 did not come up:\n%2").arg(name, ReadText(logFile)));
}

}  // namespace

// Tests the port by connecting to it, so the server sees a connection that closes without sending
// anything, and may log it. The do-while makes at least one attempt, even with a time-out of 0.
bool WaitUntilListening(int port, int timeOutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOutMs);
    do {
        // Each attempt takes a new socket, since POSIX leaves the state of a socket unspecified
        // after a failed connect.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = tly::test::LoopbackAddress(port);
        const bool ok =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (ok) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// ---------------------------------------------------------------------------

TServerProcess::TServerProcess(const QString& program, const QStringList& arguments,
                               const QString& logFile) {
    // As in RunTool, argv points into the finished `storage`. The program must be given with its
    // path, because execv does not search PATH.
    std::vector<std::string> storage;
    storage.push_back(program.toStdString());
    for (const QString& a : arguments) {
        storage.push_back(a.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const std::string log = logFile.toStdString();
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Taken before the fork, so that the child can compare it with its parent at that moment.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        Fail(QStringLiteral("Cannot start %1").arg(program));
    }
    if (pid_ == 0) {
        // Its own process group, so that stopping it also ends the session
        // processes it forked; and it ends with the test program, even when
        // that one crashes.
        setpgid(0, 0);
        // Linux sends this signal when the thread that forked ends, not just the whole process, so
        // a server has to be created on a thread that outlives it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only what happens after prctl. If the test program ended between
        // the fork and that call, the child already has another parent and leaves by itself.
        if (getppid() != parent) {
            _exit(1);
        }
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Standard input comes from /dev/null, so the daemon reads an end of file and cannot take
        // input meant for the test program.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
        }
        execv(argv[0], argv.data());
        // A program that cannot be executed ends here; WaitForServer then reports it as ended at
        // start-up.
        _exit(127);
    }
    // Set here as well as in the child, so that the group exists whichever of the two runs first;
    // Stop() relies on it when it signals -pid_. If the child has already done it, this call has
    // no effect that matters.
    setpgid(pid_, pid_);
    if (fd >= 0) {
        close(fd);
    }
}

TServerProcess::~TServerProcess() {
    Stop();
}

// waitpid with WNOHANG returns 0 while the child runs. Once it has ended the call reaps it, and
// the system may give its id to another process; pid_ is therefore cleared at once, so that no
// later call signals a stranger.
bool TServerProcess::Running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Asks with SIGTERM, waits up to 10 seconds, then kills. It does nothing when no process is left,
// so calling it before the destructor does is fine.
void TServerProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    // A negative id addresses the whole process group. The second call names the daemon itself,
    // which reaches it even if it has moved to another group.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // The blocking wait after SIGKILL reaps the daemon, so that no zombie remains.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Session processes that outlived their daemon.
    kill(-pid_, SIGKILL);
    pid_ = -1;
}

// ---------------------------------------------------------------------------

TTestCertificates::TTestCertificates(const QString& folder, const QStringList& serverNames) {
    // Makes two CAs and one server certificate, signed by the first. The second CA signs nothing
    // here, so a client that trusts only that one has to reject the server. The file names are
    // fixed, so a second run in the same folder, as in a repeated start, replaces the
    // certificates.
    const QString log = folder + QStringLiteral("/openssl.log");
    CAFile = folder + QStringLiteral("/ca.crt");
    ServerCertFile = folder + QStringLiteral("/server.crt");
    ServerKeyFile = folder + QStringLiteral("/server.key");
    OtherCAFile = folder + QStringLiteral("/other-ca.crt");
    // `req -x509` writes a key and a self-signed certificate in one call, valid for two days.
    // -nodes leaves the key unencrypted, so that no tool stops to ask for a passphrase.
    auto makeCA = [&](const QString& cert, const QString& key, const QString& name) {
        RunTool(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name,
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"},
                log);
    };
    makeCA(CAFile, folder + QStringLiteral("/ca.key"), QStringLiteral("Tessaly Test CA"));
    makeCA(OtherCAFile, folder + QStringLiteral("/other-ca.key"),
           QStringLiteral("Tessaly Other Test CA"));
    QStringList alternativeNames;
    for (const QString& name : serverNames) {
        // in6_addr has room for both address families. The parsed bytes are not used; only whether
        // the parsing succeeded counts.
        in6_addr buffer{};
        const std::string n = name.toStdString();
        const bool isAddress = inet_pton(AF_INET, n.c_str(), &buffer) == 1 ||
                               inet_pton(AF_INET6, n.c_str(), &buffer) == 1;
        alternativeNames << (isAddress ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + name;
    }
    const QString extensions = folder + QStringLiteral("/server.ext");
    // `openssl x509 -req` does not take extensions from the request by default, so they are handed
    // over in this file when the certificate is signed.
    WriteText(extensions, QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                         "keyUsage=digitalSignature\n"
                                         "extendedKeyUsage=serverAuth\n")
                              .arg(alternativeNames.join(QLatin1Char(','))));
    const QString request = folder + QStringLiteral("/server.csr");
    // Key and signing request come from one call. The first server name also becomes the common
    // name of the subject.
    RunTool(QStringLiteral("openssl"),
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", ServerKeyFile, "-out", request, "-subj", "/CN=" + serverNames.value(0)},
            log);
    // Signs with the first CA's key. -CAcreateserial creates the file of serial numbers that
    // openssl keeps for a CA when there is none yet.
    RunTool(QStringLiteral("openssl"),
            {"x509", "-req", "-in", request, "-CA", CAFile, "-CAkey",
             folder + QStringLiteral("/ca.key"), "-CAcreateserial", "-out", ServerCertFile, "-days",
             "2", "-extfile", extensions},
            log);
    chmod(ServerKeyFile.toStdString().c_str(), 0600);
}

void WriteFileAt(const QString& path, const QByteArray& content, const QDateTime& modified, int uid,
                 int gid) {
    // Missing parents are created, but only the folder that directly holds the file is handed
    // over. With a negative uid the owners stay as they are.
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    if (uid >= 0) {
        const std::string folder = info.absolutePath().toStdString();
        if (chown(folder.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
            Fail(QStringLiteral("Cannot hand %1 over").arg(info.absolutePath()));
        }
    }
    // Written beside and renamed, so a server never lists half a file.
    const QString temporary = info.absolutePath() + QStringLiteral("/.part-") + info.fileName();
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail(QStringLiteral("Cannot write %1").arg(path));
    }
    file.write(content);
    // Closed before the time is set, since buffered content written out later would change the
    // modification time again.
    file.close();
    const std::string t = temporary.toStdString();
    chmod(t.c_str(), 0644);
    if (uid >= 0 && chown(t.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        Fail(QStringLiteral("Cannot hand %1 over").arg(path));
    }
    // Entry 0 is the access time and entry 1 the modification time. Both get `modified`, cut to
    // whole seconds.
    timespec times[2];
    times[0].tv_sec = modified.toSecsSinceEpoch();
    times[0].tv_nsec = 0;
    times[1] = times[0];
    utimensat(AT_FDCWD, t.c_str(), times, 0);
    // Comes last, so that the file appears under its name with content, mode, owner and time in
    // place. An existing file of that name is replaced in one step.
    if (rename(t.c_str(), path.toStdString().c_str()) != 0) {
        Fail(QStringLiteral("Cannot write %1").arg(path));
    }
}

// ---------------------------------------------------------------------------
// FTP: proftpd

TFtpServer::TFtpServer(TFtpServerOptions options) {
    // One proftpd serves a single home folder on up to three ports: FTP with optional explicit
    // TLS, FTP with implicit TLS, and SFTP. The account exists only in the passwd file written
    // here and maps to the ids of nobody, which is why the home folder is handed to that user.
    RequireRoot();
    OpenUp(dir_);
    const QString root = dir_.path();
    const TUser nobody = NobodyUser();
    MakeFolder(HomeFolder(), nobody.uid, nobody.gid);
    const QString log = root + QStringLiteral("/server.log");
    const QString scratch = root + QStringLiteral("/scratch.txt");

    // The user file needs a crypt hash in place of the password; `passwd -6` makes one with
    // SHA-512.
    const QString hash =
        RunToolOutput(QStringLiteral("openssl"), {"passwd", "-6", Password}, scratch);
    // The fields follow /etc/passwd: name, hash, uid, gid, an empty comment, home and shell. The
    // shell /bin/false does not prevent the login, since the configuration turns RequireValidShell
    // off.
    WriteText(root + QStringLiteral("/passwd"), QStringLiteral("%1:%2:%3:%4::%5:/bin/false\n")
                                                    .arg(UserName, hash)
                                                    .arg(nobody.uid)
                                                    .arg(nobody.gid)
                                                    .arg(HomeFolder()));

    // Made outside the retried part, so the host key stays the same while the ports change.
    const QString hostKey = root + QStringLiteral("/sftp_host_ecdsa");
    RunTool(QStringLiteral("ssh-keygen"),
            {"-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "", "-f", hostKey}, log);

    // Everything that depends on a port belongs in this function, because a retry chooses new
    // ports and writes the configuration again. Assigning process_ then replaces the object of the
    // daemon that ended.
    StartOnFreePorts([&] {
        const std::vector<int> ports = tly::test::FreePorts(3);
        port_ = ports[0];
        sftpPort_ = ports[2];
        if (options.Tls) {
            implicitPort_ = ports[1];
            certificates_ = std::make_unique<TTestCertificates>(root, options.CertificateNames);
        }
        const QString publicKey = ReadText(hostKey + QStringLiteral(".pub")).section(' ', 0, 1);
        sftpKnownHostsLine_ = QStringLiteral("[127.0.0.1]:%1 %2").arg(sftpPort_).arg(publicKey);

        // What every server of the configuration repeats: the user file, the
        // chroot and the command log.
        const QString common = QStringLiteral(
                                   "  AuthOrder mod_auth_file.c\n"
                                   "  AuthUserFile %1/passwd\n"
                                   "  RequireValidShell off\n"
                                   "  DefaultRoot ~\n"
                                   "  TimesGMT off\n"
                                   "  ExtendedLog %1/commands.log ALL commands\n")
                                   .arg(root);
        // certificates_ is null without TLS, so it is dereferenced only in the first branch.
        const QString tls = options.Tls ? QStringLiteral(
                                              "  TLSEngine on\n"
                                              "  TLSECCertificateFile %1\n"
                                              "  TLSECCertificateKeyFile %2\n"
                                              "  TLSLog %3/tls.log\n")
                                              .arg(certificates_->ServerCertFile,
                                                   certificates_->ServerKeyFile, root)
                                        : QString();
        // The main server holds the plain FTP port. The format named `commands` is the one that
        // ExtendedLog uses in each server block; it writes a line with the command and its
        // arguments, and CommandLog() returns those lines.
        QString config = QStringLiteral(
                             "ServerName \"Tessaly test FTP\"\n"
                             "ServerType standalone\n"
                             "DefaultServer on\n"
                             "SocketBindTight on\n"
                             "UseIPv6 off\n"
                             "DefaultAddress 127.0.0.1\n"
                             "Port %1\n"
                             "User nobody\n"
                             "Group nogroup\n"
                             "PidFile %2/proftpd.pid\n"
                             "ScoreboardFile %2/proftpd.scoreboard\n"
                             "DelayTable none\n"
                             "WtmpLog off\n"
                             "UseReverseDNS off\n"
                             "SystemLog %2/proftpd.log\n"
                             "TransferLog none\n"
                             "LogFormat commands \"%m %J\"\n"
                             "ModulePath /usr/lib/proftpd\n"
                             "LoadModule mod_tls.c\n"
                             "LoadModule mod_sftp.c\n"
                             "<Directory />\n  AllowOverwrite on\n</Directory>\n")
                             .arg(port_)
                             .arg(root);
        config += common;
        // The plain port offers TLS without demanding it, so clients can log in either way.
        // NoSessionReuseRequired accepts data connections that do not resume the TLS session of
        // the control connection.
        if (options.Tls) {
            config +=
                tls + QStringLiteral("  TLSRequired off\n  TLSOptions NoSessionReuseRequired\n");
            // With UseImplicitSSL the handshake starts as soon as a client connects. The block
            // repeats `common` and `tls` because a VirtualHost does not take these settings over
            // from the main server.
            config += QStringLiteral("<VirtualHost 127.0.0.1>\n  Port %1\n").arg(implicitPort_) +
                      common + tls +
                      QStringLiteral(
                          "  TLSRequired on\n"
                          "  TLSOptions UseImplicitSSL NoSessionReuseRequired\n"
                          "</VirtualHost>\n");
        }
        // The SFTP port is there with or without TLS. It accepts passwords only and checks them
        // against the same user file as FTP.
        config += QStringLiteral("<VirtualHost 127.0.0.1>\n  Port %1\n").arg(sftpPort_) + common +
                  QStringLiteral(
                      "  SFTPEngine on\n"
                      "  SFTPHostKey %1\n"
                      "  SFTPAuthMethods password\n"
                      "  SFTPLog %2/sftp.log\n"
                      "</VirtualHost>\n")
                      .arg(hostKey, root);
        const QString configFile = root + QStringLiteral("/proftpd.conf");
        WriteText(configFile, config);
        // -n keeps proftpd in the foreground. A daemon that put itself into the background would
        // look ended to Running() and escape Stop().
        process_ = std::make_unique<TServerProcess>(QStringLiteral("/usr/sbin/proftpd"),
                                                    QStringList{"-n", "-q", "-c", configFile}, log);
        WaitForServer(*process_, port_, log, QStringLiteral("proftpd"));
        // implicitPort_ is assigned only with TLS; 0 means that there is no such port to wait for.
        if (implicitPort_ != 0) {
            WaitForServer(*process_, implicitPort_, log, QStringLiteral("proftpd"));
        }
        WaitForServer(*process_, sftpPort_, log, QStringLiteral("proftpd"));
    });
}

TFtpServer::~TFtpServer() = default;

// Without TLS no certificates are made, and the path is empty.
QString TFtpServer::CAFile() const {
    return certificates_ ? certificates_->CAFile : QString();
}

QString TFtpServer::UntrustedCAFile() const {
    return certificates_ ? certificates_->OtherCAFile : QString();
}

// Clients see this folder as "/", since DefaultRoot ~ confines a session to the home folder.
QString TFtpServer::HomeFolder() const {
    return dir_.path() + QStringLiteral("/home");
}

// The file goes to nobody, whose ids the FTP account has, so that a client may change it like one
// it uploaded itself.
void TFtpServer::PutFile(const QString& relativePath, const QByteArray& content,
                         const QDateTime& modified) const {
    const TUser nobody = NobodyUser();
    WriteFileAt(HomeFolder() + QLatin1Char('/') + relativePath, content, modified, nobody.uid,
                nobody.gid);
}

// Covers the commands on all the server's ports since the start; a test that looks at one step has
// to compare with an earlier reading.
QString TFtpServer::CommandLog() const {
    return ReadText(dir_.path() + QStringLiteral("/commands.log"));
}

// ---------------------------------------------------------------------------
// SSH: OpenSSH sshd

TSshServer::TSshServer(const QString& sftpSubsystem) {
    // Unlike the FTP account, the login here is the real user that runs the tests, and it works by
    // key alone. sftpSubsystem goes into the configuration as it stands.
    RequireRoot();
    OpenUp(dir_);
    const QString root = dir_.path();
    const QString log = root + QStringLiteral("/sshd.log");
    // sshd's privilege separation needs its empty folder.
    MakeFolder(QStringLiteral("/run/sshd"), -1, -1, 0755);
    MakeFolder(Folder());
    const QString hostKey = root + QStringLiteral("/host_ed25519");
    RunTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", hostKey}, log);
    RunTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", ClientKeyFile()},
            log);
    // The client key made above is the one key that may log in. QFile::copy does not overwrite,
    // but nothing of that name exists yet in the new folder.
    QFile::copy(ClientKeyFile() + QStringLiteral(".pub"),
                root + QStringLiteral("/authorized_keys"));
    StartOnFreePorts([&] {
        port_ = tly::test::FreePort();
        // The known_hosts entry contains the port, so it is built again for each attempt.
        knownHostsLine_ = QStringLiteral("[127.0.0.1]:%1 %2")
                              .arg(port_)
                              .arg(ReadText(hostKey + QStringLiteral(".pub")).section(' ', 0, 1));
        // sshd would otherwise refuse a key file below a folder that others may write to, as
        // temporary folders usually are; StrictModes no turns that check off. prohibit-password
        // still lets root in with a key.
        const QString config = QStringLiteral(
                                   "Port %1\n"
                                   "ListenAddress 127.0.0.1\n"
                                   "HostKey %2\n"
                                   "PidFile %3/sshd.pid\n"
                                   "AuthorizedKeysFile %3/authorized_keys\n"
                                   "StrictModes no\n"
                                   "PubkeyAuthentication yes\n"
                                   "PasswordAuthentication no\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "UsePAM no\n"
                                   "PermitRootLogin prohibit-password\n"
                                   "AllowUsers %4\n"
                                   "Subsystem sftp %5\n"
                                   "LogLevel VERBOSE\n")
                                   .arg(port_)
                                   .arg(hostKey, root, UserName(), sftpSubsystem);
        const QString configFile = root + QStringLiteral("/sshd_config");
        WriteText(configFile, config);
        // -D keeps sshd in the foreground, and -e sends its messages to the error output, which
        // TServerProcess directs into the file that LogText() reads.
        process_ = std::make_unique<TServerProcess>(QStringLiteral("/usr/sbin/sshd"),
                                                    QStringList{"-D", "-e", "-f", configFile}, log);
        WaitForServer(*process_, port_, log, QStringLiteral("sshd"));
    });
}

TSshServer::~TSshServer() = default;

// AllowUsers in the configuration gets this same name, so client and server agree on it. "root" is
// the answer when the user database has no entry.
QString TSshServer::UserName() const {
    const passwd* user = getpwuid(geteuid());
    return user != nullptr ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("root");
}

QString TSshServer::ClientKeyFile() const {
    return dir_.path() + QStringLiteral("/client_ed25519");
}

QString TSshServer::Folder() const {
    return dir_.path() + QStringLiteral("/files");
}

// Without uid and gid the file stays with the user that runs the tests, the one that logs in.
void TSshServer::PutFile(const QString& relativePath, const QByteArray& content,
                         const QDateTime& modified) const {
    WriteFileAt(Folder() + QLatin1Char('/') + relativePath, content, modified);
}

QString TSshServer::LogText() const {
    return ReadText(dir_.path() + QStringLiteral("/sshd.log"));
}

// ---------------------------------------------------------------------------
// Mail: dovecot

TMailServer::TMailServer(TMailServerOptions options) {
    RequireRoot();
    OpenUp(dir_);
    const QString root = dir_.path();
    const TUser nobody = NobodyUser();
    // Set before WriteUsers() is called, which puts both ids into the users file; AddMessages()
    // needs them later as well.
    uid_ = nobody.uid;
    gid_ = nobody.gid;
    const QString log = root + QStringLiteral("/dovecot.log");
    MakeFolder(root + QStringLiteral("/mail"), uid_, gid_);
    MakeFolder(root + QStringLiteral("/run"));
    WriteUsers(Password);
    const QString home = root + QStringLiteral("/mail/") + UserName;
    MakeFolder(home, uid_, gid_);
    // Each level gets a call of its own, parents first, because MakeFolder hands over only the
    // last folder of a path.
    for (const char* sub : {"Maildir", "Maildir/cur", "Maildir/new", "Maildir/tmp"}) {
        MakeFolder(home + QLatin1Char('/') + QLatin1String(sub), uid_, gid_, 0700);
    }

    StartOnFreePorts([&] {
        const std::vector<int> ports = tly::test::FreePorts(4);
        imapPort_ = ports[0];
        pop3Port_ = ports[1];
        // Without TLS the two extra ports stay unassigned, and the wait at the end skips them.
        if (options.Tls) {
            imapsPort_ = ports[2];
            pop3sPort_ = ports[3];
            certificates_ = std::make_unique<TTestCertificates>(
                root, QStringList{QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
        }
        // The IMAP port in instance_name keeps servers that run at the same time apart. Turning
        // disable_plaintext_auth off allows a password login on a connection without TLS.
        QString config = QStringLiteral(
                             "protocols = imap pop3\n"
                             "listen = 127.0.0.1\n"
                             "base_dir = %1/run\n"
                             "state_dir = %1/run/state\n"
                             "instance_name = tessaly-test-%2\n"
                             "log_path = %1/dovecot.log\n"
                             "info_log_path = %1/dovecot.log\n"
                             "disable_plaintext_auth = no\n"
                             "auth_mechanisms = plain login\n"
                             "mail_location = maildir:~/Maildir\n"
                             "first_valid_uid = 1\n"
                             "pop3_lock_session = %3\n"
                             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %1/users\n}\n"
                             "userdb {\n  driver = passwd-file\n  args = %1/users\n}\n"
                             "service stats {\n  inet_listener http {\n    port = 0\n  }\n}\n")
                             .arg(root)
                             .arg(imapPort_)
                             .arg(options.LockPop3Sessions ? "yes" : "no");
        // The "<" makes dovecot read the value from the named file; without it the path itself
        // would be taken as the certificate.
        if (options.Tls) {
            config += QStringLiteral("ssl = yes\nssl_cert = <%1\nssl_key = <%2\n")
                          .arg(certificates_->ServerCertFile, certificates_->ServerKeyFile);
            // `ssl = yes` inside a listener means TLS from the first byte. The plain listeners
            // offer the upgrade by command instead.
            config += QStringLiteral(
                          "service imap-login {\n"
                          "  inet_listener imap {\n    port = %1\n  }\n"
                          "  inet_listener imaps {\n    port = %2\n    ssl = yes\n  }\n}\n"
                          "service pop3-login {\n"
                          "  inet_listener pop3 {\n    port = %3\n  }\n"
                          "  inet_listener pop3s {\n    port = %4\n    ssl = yes\n  }\n}\n")
                          .arg(imapPort_)
                          .arg(imapsPort_)
                          .arg(pop3Port_)
                          .arg(pop3sPort_);
        } else {
            // Port 0 turns a listener off. Left out, dovecot would open the TLS listeners on their
            // standard ports, 993 and 995.
            config += QStringLiteral(
                          "ssl = no\n"
                          "service imap-login {\n"
                          "  inet_listener imap {\n    port = %1\n  }\n"
                          "  inet_listener imaps {\n    port = 0\n  }\n}\n"
                          "service pop3-login {\n"
                          "  inet_listener pop3 {\n    port = %2\n  }\n"
                          "  inet_listener pop3s {\n    port = 0\n  }\n}\n")
                          .arg(imapPort_)
                          .arg(pop3Port_);
        }
        const QString configFile = root + QStringLiteral("/dovecot.conf");
        WriteText(configFile, config,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
        // -F keeps dovecot in the foreground, as TServerProcess needs it.
        process_ = std::make_unique<TServerProcess>(QStringLiteral("/usr/sbin/dovecot"),
                                                    QStringList{"-F", "-c", configFile}, log);
        for (const int port : {imapPort_, imapsPort_, pop3Port_, pop3sPort_}) {
            if (port != 0) {
                WaitForServer(*process_, port, log, QStringLiteral("dovecot"));
            }
        }
    });
}

TMailServer::~TMailServer() = default;

void TMailServer::WriteUsers(const QString& password) {
    // Written beside and renamed: the server re-reads the file when its time
    // or size changed and never sees half of it.
    const QString root = dir_.path();
    const QString temporary = root + QStringLiteral("/users.new");
    // The one line serves passdb and userdb alike: name, password with its scheme, uid, gid, an
    // empty comment and the home folder. Others may read it, since dovecot's auth process does not
    // keep running as root.
    WriteText(temporary,
              QStringLiteral("%1:{PLAIN}%2:%3:%4::%5/mail/%1\n")
                  .arg(UserName, password)
                  .arg(uid_)
                  .arg(gid_)
                  .arg(root),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                  QFileDevice::ReadOther);
    if (rename(temporary.toStdString().c_str(),
               (root + QStringLiteral("/users")).toStdString().c_str()) != 0) {
        Fail(QStringLiteral("Cannot write %1/users").arg(root));
    }
}

// Counts for later logins; a session that is already open goes on, because the password is checked
// only at login.
void TMailServer::SetPassword(const QString& password) {
    WriteUsers(password);
}

QString TMailServer::CAFile() const {
    return certificates_ ? certificates_->CAFile : QString();
}

QString TMailServer::UntrustedCAFile() const {
    return certificates_ ? certificates_->OtherCAFile : QString();
}

// Follows the Maildir++ layout: INBOX, in upper or lower case, is the Maildir folder itself, and
// another mailbox is a dotted folder inside it. "Archive" gives ".../Maildir/.Archive".
QString TMailServer::MaildirOf(const QString& mailbox) const {
    const QString base =
        dir_.path() + QStringLiteral("/mail/") + UserName + QStringLiteral("/Maildir");
    if (mailbox.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0) {
        return base;
    }
    return base + QStringLiteral("/.") + mailbox;
}

void TMailServer::AddMessages(int count, const QString& mailbox) {
    const QString maildir = MaildirOf(mailbox);
    // The empty entry stands for the mailbox folder itself. It comes first, so that this folder is
    // handed to the mail user and not just created as a parent of cur/.
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) {
        if (!QFileInfo::exists(maildir + QLatin1String(sub))) {
            MakeFolder(maildir + QLatin1String(sub), uid_, gid_, 0700);
        }
    }
    for (int i = 0; i < count; ++i) {
        // Counts on over all calls and mailboxes, so file names differ even within one second. The
        // third message of process 4242 at second 1700000000 is named
        // "1700000000.M3P4242.tessaly-test".
        ++sequence_;
        const QString name = QStringLiteral("%1.M%2P%3.tessaly-test")
                                 .arg(QDateTime::currentSecsSinceEpoch())
                                 .arg(sequence_)
                                 .arg(getpid());
        const QByteArray message = QStringLiteral(
                                       "From: sender@example.test\r\n"
                                       "To: %1@example.test\r\n"
                                       "Subject: Test message %2\r\n"
                                       "\r\n"
                                       "Body of message %2.\r\n")
                                       .arg(UserName)
                                       .arg(sequence_)
                                       .toUtf8();
        // Delivered through tmp/ and renamed into new/, as a mail server does.
        const QString temporary = maildir + QStringLiteral("/tmp/") + name;
        WriteFileAt(temporary, message, QDateTime::currentDateTime(), uid_, gid_);
        if (rename(temporary.toStdString().c_str(),
                   (maildir + QStringLiteral("/new/") + name).toStdString().c_str()) != 0) {
            Fail(QStringLiteral("Cannot deliver a message to %1").arg(mailbox));
        }
    }
}

// Deletes the files directly, without a mail session. Files in cur/ go before those in new/,
// sorted by name within each: with two in cur/ and three in new/, a count of 3 removes both from
// cur/ and the first from new/. A count above the number of files removes them all.
void TMailServer::DeleteMessages(int count, const QString& mailbox) {
    const QString maildir = MaildirOf(mailbox);
    QStringList files;
    for (const char* sub : {"/cur", "/new"}) {
        const QString folder = maildir + QLatin1String(sub);
        for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
            files << folder + QLatin1Char('/') + name;
        }
    }
    for (int i = 0; i < count && i < files.size(); ++i) {
        QFile::remove(files[i]);
    }
}

// Counts files on disk, whatever the server has noticed so far. Those in tmp/ are left out, as
// they are not delivered yet; a mailbox without folders counts 0.
int TMailServer::MessageCount(const QString& mailbox) const {
    const QString maildir = MaildirOf(mailbox);
    return static_cast<int>(QDir(maildir + QStringLiteral("/cur")).entryList(QDir::Files).size() +
                            QDir(maildir + QStringLiteral("/new")).entryList(QDir::Files).size());
}

QString TMailServer::LogText() const {
    return ReadText(dir_.path() + QStringLiteral("/dovecot.log"));
}

// ---------------------------------------------------------------------------
// SMTP: aiosmtpd

namespace {

// The server script: one asyncio loop serving the three ports.
constexpr const char* kSmtpServerScript = R"PY(
import asyncio, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult

root, plain, starttls, implicit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(root + "/user") as f:
    user, password = f.read().split("\n")[:2]
log = open(root + "/commands.log", "a", buffering=1)

def tls(server):
    return "tls" if server.transport.get_extra_info("ssl_object") is not None else "plain"

class Handler:
    def __init__(self, port):
        self.port = port
    async def handle_NOOP(self, server, session, envelope, arg):
        log.write("%d NOOP %s\n" % (self.port, tls(server)))
        return "250 OK"
    async def handle_MAIL(self, server, session, envelope, address, options):
        log.write("%d MAIL %s\n" % (self.port, address))
        envelope.mail_from = address
        return "250 OK"
    async def handle_RCPT(self, server, session, envelope, address, options):
        log.write("%d RCPT %s\n" % (self.port, address))
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        log.write("%d DATA\n" % self.port)
        return "250 OK"

def authenticator(port):
    def check(server, session, envelope, mechanism, data):
        login = data.login.decode(errors="replace")
        ok = login == user and data.password.decode(errors="replace") == password
        log.write("%d AUTH %s %s\n" % (port, login, "accepted" if ok else "refused"))
        return AuthResult(success=ok, handled=False)
    return check

context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(root + "/server.crt", root + "/server.key")

async def main():
    loop = asyncio.get_running_loop()
    servers = [
        await loop.create_server(lambda: SMTP(Handler(plain), hostname="localhost",
            auth_require_tls=False, authenticator=authenticator(plain)), "127.0.0.1", plain),
        await loop.create_server(lambda: SMTP(Handler(starttls), hostname="localhost",
            tls_context=context, authenticator=authenticator(starttls)), "127.0.0.1", starttls),
        await loop.create_server(lambda: SMTP(Handler(implicit), hostname="localhost",
            auth_require_tls=False, authenticator=authenticator(implicit)), "127.0.0.1", implicit,
            ssl=context),
    ]
    await asyncio.gather(*(s.serve_forever() for s in servers))

asyncio.run(main())
)PY";

}  // namespace

TSmtpServer::TSmtpServer(TSmtpServerOptions options) {
    // Needs no root, since the Python process runs as the test's own user. The certificates are
    // made before the ports are chosen, because the script loads them at each start, whichever
    // port a test uses.
    OpenUp(dir_);
    const QString root = dir_.path();
    const QString log = root + QStringLiteral("/smtp.log");
    certificates_ = std::make_unique<TTestCertificates>(root, options.CertificateNames);
    // The script takes the first line as the name and the second as the password, so neither may
    // contain a line break.
    WriteText(root + QStringLiteral("/user"), UserName + QLatin1Char('\n') + Password);
    const QString script = root + QStringLiteral("/smtp_server.py");
    // On the STARTTLS port the script keeps aiosmtpd's default of allowing AUTH only after the
    // upgrade to TLS; the plain and the implicit port switch that demand off.
    WriteText(script, QString::fromUtf8(kSmtpServerScript));
    StartOnFreePorts([&] {
        const std::vector<int> ports = tly::test::FreePorts(3);
        // The order is a contract with the script, which reads its arguments as folder, plain
        // port, STARTTLS port and implicit TLS port.
        plainPort_ = ports[0];
        startTlsPort_ = ports[1];
        implicitPort_ = ports[2];
        // The system's interpreter, where the Debian package installs aiosmtpd.
        process_ = std::make_unique<TServerProcess>(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-u"), script, root, QString::number(plainPort_),
                        QString::number(startTlsPort_), QString::number(implicitPort_)},
            log);
        // The script opens its ports one after the other, so each is awaited.
        for (const int port : ports) {
            WaitForServer(*process_, port, log, QStringLiteral("aiosmtpd"));
        }
    });
}

TSmtpServer::~TSmtpServer() = default;

// The constructor makes the certificates in any case, so there is no empty answer as with the FTP
// and mail servers.
QString TSmtpServer::CAFile() const {
    return certificates_->CAFile;
}

QString TSmtpServer::UntrustedCAFile() const {
    return certificates_->OtherCAFile;
}

QString TSmtpServer::CommandLog() const {
    return ReadText(dir_.path() + QStringLiteral("/commands.log"));
}

// Holds what the interpreter itself prints, such as a traceback; the SMTP commands are in
// CommandLog().
QString TSmtpServer::LogText() const {
    return ReadText(dir_.path() + QStringLiteral("/smtp.log"));
}

// ---------------------------------------------------------------------------

int ListenOnLoopback(int backlog, int& port) {
    // Returns a listening socket that the caller must close, or -1 with nothing left open. `port`
    // is written only on success.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = tly::test::LoopbackAddress(0);  // any free port
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose, and getsockname then reads its choice back into
    // `address`.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

namespace {

// Waits up to `ms` for `fd` to be readable.
bool Readable(int fd, int ms) {
    // On a listening socket, readable means that a connection waits to be accepted. A hang-up also
    // counts, and the next recv reports it. A time-out and a failed poll both give false.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

}  // namespace

TSilentServer::TSilentServer() {
    // The socket listens before the thread starts, so clients can connect as soon as the
    // constructor returns. The server takes connections and keeps what they send, but writes
    // nothing back, which leaves a client waiting for its answer.
    listenFd_ = ListenOnLoopback(16, port_);
    if (listenFd_ < 0) {
        Fail(QStringLiteral("Cannot listen on loopback"));
    }
    thread_ = std::thread([this] { Run(); });
}

TSilentServer::~TSilentServer() {
    // Run() notices the flag within its 50 ms poll. clients_ belongs to that thread and has no
    // lock, so it may be read here only after the join.
    stop_ = true;
    thread_.join();
    for (const int fd : clients_) {
        close(fd);
    }
    close(listenFd_);
}

// The bytes of all connections are joined in the order in which they were read, without a mark
// between them.
QByteArray TSilentServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void TSilentServer::Run() {
    while (!stop_) {
        // Built anew in each round: entry 0 is the listener, and entry i + 1 belongs to
        // clients_[i].
        std::vector<pollfd> fds;
        fds.push_back({listenFd_, POLLIN, 0});
        for (const int fd : clients_) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // At most one connection is taken per round; others wait in the backlog.
                // connections_ counts those accepted so far and does not fall when one closes.
                clients_.push_back(client);
                ++connections_;
            }
        }
        std::vector<int> open;
        for (size_t i = 1; i < fds.size(); ++i) {
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                // poll has reported this descriptor, so read does not block. It returns 0 after
                // the client closed and -1 on an error; either way the connection is dropped.
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, n);
                } else {
                    close(fds[i].fd);  // the client hung up
                    keep = false;
                }
            }
            if (keep) {
                open.push_back(fds[i].fd);
            }
        }
        // Accepted after the poll set was built: kept as well.
        for (size_t i = fds.size() - 1; i < clients_.size(); ++i) {
            // fds.size() - 1 is the number of clients polled. With two of them and one newly
            // accepted, fds has 3 entries and the loop starts at index 2, the new one.
            open.push_back(clients_[i]);
        }
        clients_ = open;
    }
}

// ---------------------------------------------------------------------------
// FTP: the scripted server

TScriptedFtpServer::TScriptedFtpServer(QByteArray listing) : listing_(std::move(listing)) {
    // Takes any number of clients, each served by a detached thread, and sends all of them the
    // same listing. The long backlog leaves room for many connecting at once.
    listenFd_ = ListenOnLoopback(1024, port_);
    if (listenFd_ < 0) {
        Fail(QStringLiteral("Cannot listen on loopback"));
    }
    thread_ = std::thread([this] { Run(); });
}

TScriptedFtpServer::~TScriptedFtpServer() {
    // The order matters: after the join no new session can begin, and the wait then lets the
    // running ones finish, since they use this object's members. An idle session sees the flag
    // within 100 ms; one that waits for a data connection may take up to 10 seconds.
    stop_ = true;
    thread_.join();
    std::unique_lock lock(mutex_);
    sessionsEnded_.wait(lock, [this] { return sessions_ == 0; });
    close(listenFd_);
}

void TScriptedFtpServer::Run() {
    while (!stop_) {
        if (!Readable(listenFd_, 50)) {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        {
            // Counted before the thread starts. If the thread counted itself, the destructor could
            // find 0 while a session was still about to begin.
            std::lock_guard lock(mutex_);
            ++sessions_;
        }
        std::thread([this, fd] {
            Session(fd);
            close(fd);
            // Notifying under the lock keeps the destructor in its wait until notify_all has
            // returned, so the condition variable is not destroyed while in use.
            std::lock_guard lock(mutex_);
            --sessions_;
            sessionsEnded_.notify_all();
        }).detach();
    }
}

// Serves one control connection. Each turn of the loop either handles one complete line from
// `pending` or reads more bytes, so a command split over several packets works as well as several
// commands in one. Any user name and password are accepted.
void TScriptedFtpServer::Session(int fd) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE would end
    // the test program.
    auto send = [fd](const QByteArray& text) {
        return ::send(fd, text.constData(), static_cast<size_t>(text.size()), MSG_NOSIGNAL) ==
               text.size();
    };
    int dataListener = -1;
    int dataPort = 0;
    QByteArray pending;
    send("220 scripted FTP\r\n");
    // A session that the client leaves idle ends with the server.
    while (!stop_) {
        const qsizetype end = pending.indexOf('\n');
        if (end < 0) {
            if (!Readable(fd, 100)) {
                continue;
            }
            char buffer[1024];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, n);
            continue;
        }
        // For "LIST -a\r\n" the line break is at index 8: the line becomes "LIST -a", nine bytes
        // leave `pending`, and the blank at index 4 gives the verb "LIST". Verbs in lower case are
        // accepted too.
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        const qsizetype blank = line.indexOf(' ');
        const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
        if (verb == "USER") {
            send("331 password please\r\n");
        } else if (verb == "PASS") {
            send("230 logged in\r\n");
        } else if (verb == "PWD") {
            send("257 \"/\"\r\n");
        } else if (verb == "CWD") {
            send("250 ok\r\n");
        } else if (verb == "TYPE") {
            send("200 ok\r\n");
        } else if (verb == "EPSV") {
            // A repeated EPSV opens a new port and closes the earlier listener, which would
            // otherwise stay open unused.
            if (dataListener >= 0) {
                close(dataListener);
            }
            dataListener = ListenOnLoopback(1, dataPort);
            send("229 Entering Extended Passive Mode (|||" + QByteArray::number(dataPort) +
                 "|)\r\n");
        } else if (verb == "LIST" && dataListener >= 0) {
            // Reached only after an EPSV; without one, LIST gets the 502 of the last branch.
            send("150 listing\r\n");
            // The client may connect before or after it sends LIST: an early connection already
            // waits in the backlog, a late one has 10 seconds.
            const int data = Readable(dataListener, 10000)
                                 ? accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC)
                                 : -1;
            // An EPSV is good for one transfer, so the listener closes whether or not a client
            // came, and the next LIST needs another EPSV.
            close(dataListener);
            dataListener = -1;
            if (data < 0) {
                send("425 no data connection\r\n");
                continue;
            }
            // A client that hangs up early makes the send fail or fall short. The answer is then
            // 426, and listings_ does not count the transfer.
            const bool sent =
                ::send(data, listing_.constData(), static_cast<size_t>(listing_.size()),
                       MSG_NOSIGNAL) == listing_.size();
            // The end of the data connection tells the client that the listing is complete, so it
            // is closed before the final reply.
            close(data);
            if (sent) {
                ++listings_;
            }
            send(sent ? "226 done\r\n" : "426 aborted\r\n");
        } else if (verb == "QUIT") {
            send("221 bye\r\n");
            break;
        } else {
            // FEAT and PASV end up here too, so a client has to manage without them and use EPSV
            // for its data connections.
            send("502 not here\r\n");
        }
    }
    // A client may leave after EPSV without asking for a listing.
    if (dataListener >= 0) {
        close(dataListener);
    }
}

}  // namespace tly::testing
