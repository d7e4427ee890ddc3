// Real servers for the integration tests, started on loopback from the
// Debian packages that scripts/packages/watchers.txt installs, each in its
// own temporary folder with its own configuration, certificates and keys
// made at start-up. A server object starts its daemon in the constructor
// (throwing std::runtime_error with the daemon's log when it does not come
// up) and stops it in the destructor; the daemons also die with the test
// program (parent-death signal), so nothing is left running. Every port is
// an ephemeral loopback port chosen at start-up. The daemons run as root
// (as the tests do here); FTP and mail sessions run as the user "nobody".
//
//   TFtpServer ftp;                                   // proftpd
//   ftp.PutFile("in/b.csv", "x", QDateTime(...));     // file in the user's home
//   connection.Server = ftp.Host(); connection.Port = ftp.Port();
//   connection.UserName = ftp.UserName; connection.Password = ftp.Password;
//   connection.SSLCACert = ftp.CAFile();              // trust its test CA
//   // implicit TLS: ftp.ImplicitTlsPort(); SFTP with a password: ftp.SftpPort()
//   // with ftp.SftpKnownHostsLine() in the client's known-hosts file.
//
//   TSshServer ssh;                                   // OpenSSH sshd, key login
//   ssh.PutFile("data.csv", "x", when);               // under ssh.Folder()
//   // user ssh.UserName(), private key ssh.ClientKeyFile(),
//   // host key line ssh.KnownHostsLine().
//
//   TMailServer mail;                                 // dovecot, IMAP4 + POP3
//   mail.AddMessages(3);                              // into INBOX (Maildir)
//   mail.AddMessages(1, "Other Box");                 // into another mailbox
//   mail.DeleteMessages(1);
//   // ports ImapPort() (plain + STARTTLS), ImapsPort() (implicit TLS),
//   // Pop3Port(), Pop3sPort(); user UserName / Password; CAFile().
//
//   TSmtpServer smtp;                                 // aiosmtpd, one user
//   // ports PlainPort() (no STARTTLS), StartTlsPort(), ImplicitTlsPort();
//   // user UserName / Password; CAFile(); smtp.CommandLog() lists logins,
//   // NOOPs (with the TLS state) and any mail commands.
//
//   TSilentServer silent;                             // accepts, never answers
//   TScriptedFtpServer fast(listing);                 // our own, for load
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tly::testing {

// A socket listening on 127.0.0.1 and an ephemeral port (set in `port`),
// or -1.
int ListenOnLoopback(int backlog, int& port);
// True once something accepts connections on 127.0.0.1:port.
bool WaitUntilListening(int port, int timeOutMs);

// One daemon run in the foreground as a child of the test program; SIGTERM
// (then SIGKILL) and reaped on destruction.
class TServerProcess {
  public:
    TServerProcess(const QString& program, const QStringList& arguments, const QString& logFile);
    ~TServerProcess();
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;
    bool Running();
    void Stop();

  private:
    int pid_ = -1;
};

// A test CA, a server certificate it signed (for the given DNS names and IP
// addresses) and a second CA that signed nothing (for "untrusted" cases).
class TTestCertificates {
  public:
    TTestCertificates(const QString& folder, const QStringList& serverNames);
    QString CAFile;
    QString ServerCertFile;
    QString ServerKeyFile;
    QString OtherCAFile;
};

// Writes `content` to `path` (folders created), sets its modification time
// and hands file and new folders to `uid`/`gid` when they are >= 0.
void WriteFileAt(const QString& path, const QByteArray& content, const QDateTime& modified,
                 int uid = -1, int gid = -1);

struct TFtpServerOptions {
    // Offer TLS (AUTH TLS on Port(), implicit TLS on ImplicitTlsPort()).
    bool Tls = true;
    // The names the server certificate is made for.
    QStringList CertificateNames = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
};

// proftpd with one virtual user (password login, chrooted to its home), a
// command log, optional TLS, and SFTP (password login) on a third port.
class TFtpServer {
  public:
    explicit TFtpServer(TFtpServerOptions options = {});
    ~TFtpServer();

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return port_; }
    int ImplicitTlsPort() const { return implicitPort_; }  // 0 without TLS
    int SftpPort() const { return sftpPort_; }
    QString CAFile() const;
    QString UntrustedCAFile() const;
    // "[127.0.0.1]:port <type> <key>" for a known-hosts file.
    QString SftpKnownHostsLine() const { return sftpKnownHostsLine_; }
    // The user's home, "/" in FTP paths.
    QString HomeFolder() const;
    // `relativePath` below the home ("in/b.csv").
    void PutFile(const QString& relativePath, const QByteArray& content,
                 const QDateTime& modified) const;
    // Every command the server received, one "<command> <argument>" a line;
    // the password of PASS is never written, the command itself is.
    QString CommandLog() const;

    QString UserName = QStringLiteral("tester");
    QString Password = QStringLiteral("s3cret-ftp");

  private:
    QTemporaryDir dir_;
    std::unique_ptr<TTestCertificates> certificates_;
    std::unique_ptr<TServerProcess> process_;
    int port_ = 0;
    int implicitPort_ = 0;
    int sftpPort_ = 0;
    QString sftpKnownHostsLine_;
};

// OpenSSH's sshd on loopback with its own host key: the current user logs
// in with a key made at start-up; SFTP through the internal server, or
// through the command `sftpSubsystem` (run by sshd with the user's shell,
// speaking SFTP on its standard input and output).
class TSshServer {
  public:
    explicit TSshServer(const QString& sftpSubsystem = QStringLiteral("internal-sftp"));
    ~TSshServer();

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return port_; }
    QString UserName() const;
    QString ClientKeyFile() const;  // OpenSSH private key without passphrase
    QString KnownHostsLine() const { return knownHostsLine_; }
    // An absolute folder for the test's files.
    QString Folder() const;
    void PutFile(const QString& relativePath, const QByteArray& content,
                 const QDateTime& modified) const;
    QString LogText() const;

  private:
    QTemporaryDir dir_;
    std::unique_ptr<TServerProcess> process_;
    int port_ = 0;
    QString knownHostsLine_;
};

struct TMailServerOptions {
    bool Tls = true;  // STARTTLS/STLS and the implicit TLS ports
    // A POP3 session locks the maildrop: a second login fails while one is open.
    bool LockPop3Sessions = true;
};

// dovecot with one passwd-file user whose Maildir the test fills directly.
class TMailServer {
  public:
    explicit TMailServer(TMailServerOptions options = {});
    ~TMailServer();

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int ImapPort() const { return imapPort_; }
    int ImapsPort() const { return imapsPort_; }  // 0 without TLS
    int Pop3Port() const { return pop3Port_; }
    int Pop3sPort() const { return pop3sPort_; }  // 0 without TLS
    QString CAFile() const;
    QString UntrustedCAFile() const;

    // Delivers `count` small messages into the mailbox ("INBOX" or another
    // name, created when missing).
    void AddMessages(int count, const QString& mailbox = QStringLiteral("INBOX"));
    // Removes `count` messages (the oldest first).
    void DeleteMessages(int count, const QString& mailbox = QStringLiteral("INBOX"));
    int MessageCount(const QString& mailbox = QStringLiteral("INBOX")) const;
    QString LogText() const;
    // Changes the user's password on the server (Password keeps the one the
    // server started with); logins with another password fail from the next
    // login on. Give passwords of different lengths: the server notices the
    // change by the file's time and size.
    void SetPassword(const QString& password);

    QString UserName = QStringLiteral("mailer");
    QString Password = QStringLiteral("s3cret-mail");

  private:
    QString MaildirOf(const QString& mailbox) const;
    void WriteUsers(const QString& password);

    QTemporaryDir dir_;
    std::unique_ptr<TTestCertificates> certificates_;
    std::unique_ptr<TServerProcess> process_;
    int imapPort_ = 0;
    int imapsPort_ = 0;
    int pop3Port_ = 0;
    int pop3sPort_ = 0;
    int uid_ = -1;
    int gid_ = -1;
    mutable int sequence_ = 0;
};

// aiosmtpd (python3-aiosmtpd) with one user on three ports: plain text
// without STARTTLS (login allowed in plain text), STARTTLS offered (login
// only after it) and implicit TLS. It delivers nothing; it logs, one line
// each, "<port> AUTH <user> accepted|refused", "<port> NOOP tls|plain" and
// "<port> MAIL|RCPT|DATA ..." for any mail a client tries to send.
struct TSmtpServerOptions {
    // The names the server certificate is made for.
    QStringList CertificateNames = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
};

class TSmtpServer {
  public:
    explicit TSmtpServer(TSmtpServerOptions options = {});
    ~TSmtpServer();

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int PlainPort() const { return plainPort_; }
    int StartTlsPort() const { return startTlsPort_; }
    int ImplicitTlsPort() const { return implicitPort_; }
    QString CAFile() const;
    QString UntrustedCAFile() const;
    QString CommandLog() const;
    QString LogText() const;

    QString UserName = QStringLiteral("sender");
    QString Password = QStringLiteral("s3cret-smtp");

  private:
    QTemporaryDir dir_;
    std::unique_ptr<TTestCertificates> certificates_;
    std::unique_ptr<TServerProcess> process_;
    int plainPort_ = 0;
    int startTlsPort_ = 0;
    int implicitPort_ = 0;
};

// Accepts connections on a loopback port and never sends anything; keeps
// what it received. For time-out tests.
class TSilentServer {
  public:
    TSilentServer();
    ~TSilentServer();
    int Port() const { return port_; }
    QByteArray Received() const;
    int Connections() const { return connections_; }

  private:
    void Run();

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    QByteArray received_;
    std::vector<int> clients_;
    std::thread thread_;
};

// A fast FTP server of the test's own on loopback, for load that a forking
// daemon accepts too slowly: one thread per session; any user name and
// password log in; PWD, CWD, TYPE, EPSV and LIST (the same listing for any
// folder and argument) work, MDTM and the other commands are refused; QUIT
// ends the session. It counts the listings it sent.
class TScriptedFtpServer {
  public:
    explicit TScriptedFtpServer(QByteArray listing);
    ~TScriptedFtpServer();

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return port_; }
    int Listings() const { return listings_; }

  private:
    void Run();
    void Session(int fd);

    const QByteArray listing_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> listings_{0};
    std::mutex mutex_;  // guards sessions_ and sessionsEnded_
    std::condition_variable sessionsEnded_;
    int sessions_ = 0;
    std::thread thread_;
};

}  // namespace tly::testing
