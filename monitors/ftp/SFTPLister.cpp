#include "SFTPLister.h"

#include "CurlTransfer.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace tly::monitors {

namespace {

void InitLibssh2Once() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// Waits are cut into slices of this length so that an abort is seen soon.
constexpr int kSliceMs = 100;

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// What each directory entry counts against the listing's size bound besides
// its name: the length fields and attributes of its record, and what the
// listing keeps of it.
constexpr qsizetype kEntryRecordBytes = 64;

// A connected TCP socket, or -1 with `error` set. Connecting is bounded by
// `timeOutMs` for each address of the host and by `end` for all of them, and
// ends early when `abort` is set (then `aborted` is true).
int ConnectSocket(const QString& host, int port, int timeOutMs, Clock::time_point end,
                  const std::atomic<bool>& abort, bool& aborted, QString& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray portBytes = QByteArray::number(port);
    const int rc = getaddrinfo(hostBytes.constData(), portBytes.constData(), &hints, &addresses);
    if (rc != 0) {
        error = QStringLiteral("Could not resolve host %1: %2").arg(host, gai_strerror(rc));
        return -1;
    }
    int result = -1;
    error = QStringLiteral("Could not connect to %1 port %2").arg(host).arg(port);
    for (addrinfo* a = addresses; a != nullptr && result < 0 && !aborted; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int flags = fcntl(fd, F_GETFL, 0);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int state = connect(fd, a->ai_addr, a->ai_addrlen);
        if (state != 0 && errno == EINPROGRESS) {
            const Clock::time_point deadline =
                std::min(end, Clock::now() + std::chrono::milliseconds(timeOutMs));
            int ready = 0;
            while (ready == 0 && !abort && MsUntil(deadline) > 0) {
                pollfd p{fd, POLLOUT, 0};
                ready = poll(&p, 1, std::min(kSliceMs, MsUntil(deadline)));
                if (ready < 0 && errno == EINTR) {
                    ready = 0;
                }
            }
            if (ready == 1) {
                int soError = 0;
                socklen_t length = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
                state = soError == 0 ? 0 : -1;
                if (soError != 0) {
                    error += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(soError));
                }
            } else if (abort) {
                aborted = true;
                error = QStringLiteral("The check was aborted");
                state = -1;
            } else {
                error = QStringLiteral("Connection to %1 port %2 timed out").arg(host).arg(port);
                state = -1;
            }
        } else if (state != 0) {
            error += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        if (state == 0) {
            fcntl(fd, F_SETFL, flags);
            result = fd;
        } else {
            close(fd);
        }
    }
    freeaddrinfo(addresses);
    return result;
}

int KnownHostKeyType(int hostKeyType) {
    switch (hostKeyType) {
        case LIBSSH2_HOSTKEY_TYPE_RSA:
            return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS:
            return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519:
            return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default:
            return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// Owns the socket, session and SFTP channel of one listing. The session is
// non-blocking: every libssh2 call that talks to the server goes through
// Call, which repeats it while libssh2 would block, waiting on the socket in
// short slices, so that the abort flag is seen within a slice and each call
// is bounded by the time-out, and all of them together by `end`.
class TSession {
  public:
    TSession(int timeOutMs, Clock::time_point end, const std::atomic<bool>& abort)
        : timeOutMs_(timeOutMs), end_(end), abort_(abort) {}
    ~TSession() {
        if (handle != nullptr) {
            Finish([this] { return libssh2_sftp_close_handle(handle); });
        }
        if (sftp != nullptr) {
            Finish([this] { return libssh2_sftp_shutdown(sftp); });
        }
        if (session != nullptr) {
            Finish([this] { return libssh2_session_disconnect(session, "Normal shutdown"); });
            // Freeing never waits for the server: whatever is still open is
            // dropped.
            libssh2_session_set_blocking(session, 1);
            libssh2_session_set_timeout(session, 1);
            libssh2_session_free(session);
        }
        if (socket >= 0) {
            close(socket);
        }
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // Runs `call` until it no longer reports that it would block. When the
    // server stays silent for the whole time-out, the listing's whole time
    // has run out, or the abort flag is set, it gives up: an int result is
    // then LIBSSH2_ERROR_TIMEOUT, a pointer result null, and the session's
    // last error says why.
    template <typename TCall>
    auto Call(TCall call) -> decltype(call()) {
        const Clock::time_point deadline =
            std::min(end_, Clock::now() + std::chrono::milliseconds(timeOutMs_));
        for (;;) {
            auto result = call();
            if (!WouldBlock(result)) {
                return result;
            }
            if (!WaitForSocket(deadline)) {
                if constexpr (std::is_pointer_v<decltype(result)>) {
                    return nullptr;
                } else {
                    return LIBSSH2_ERROR_TIMEOUT;
                }
            }
        }
    }

    QString LastError() const {
        char* message = nullptr;
        int length = 0;
        libssh2_session_last_error(session, &message, &length, 0);
        return QString::fromUtf8(message, length);
    }
    // True once a call gave up because the abort flag was set.
    bool Aborted() const { return aborted_; }
    // True once the listing's whole time has run out (a call gave up for it,
    // or the caller saw it pass between calls).
    bool OverTime() {
        overTime_ = overTime_ || Clock::now() >= end_;
        return overTime_;
    }

    int socket = -1;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;
    LIBSSH2_SFTP_HANDLE* handle = nullptr;

  private:
    bool WouldBlock(int result) const { return result == LIBSSH2_ERROR_EAGAIN; }
    template <typename T>
    bool WouldBlock(T* result) const {
        return result == nullptr && libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN;
    }

    // Waits one slice for the socket in the direction libssh2 waits for.
    // False (with the session's last error set) when the check is aborted or
    // the deadline has passed.
    bool WaitForSocket(Clock::time_point deadline) {
        if (abort_) {
            aborted_ = true;
            stalled_ = true;
            libssh2_session_set_last_error(session, LIBSSH2_ERROR_TIMEOUT, "The check was aborted");
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            stalled_ = true;
            overTime_ = now >= end_;
            libssh2_session_set_last_error(session, LIBSSH2_ERROR_TIMEOUT,
                                           "Timed out waiting on socket");
            return false;
        }
        const int directions = libssh2_session_block_directions(session);
        short events = 0;
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) {
            events |= POLLIN;
        }
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) {
            events |= POLLOUT;
        }
        pollfd p{socket, events != 0 ? events : static_cast<short>(POLLIN), 0};
        // At least 1 ms: the last fraction of a millisecond is waited too.
        poll(&p, 1, std::clamp(MsUntil(deadline), 1, kSliceMs));
        return true;
    }

    // A closing call. Once the server has stopped answering (or the check
    // was aborted), waiting for its answer again is pointless: the call is
    // then made blocking with a 1 ms time-out, which lets libssh2 free what
    // the call owns at once instead of leaving it half closed.
    template <typename TCall>
    void Finish(TCall call) {
        if (!stalled_) {
            Call(call);
            if (!stalled_) {
                return;
            }
        }
        libssh2_session_set_blocking(session, 1);
        libssh2_session_set_timeout(session, 1);
        call();
    }

    const int timeOutMs_;
    const Clock::time_point end_;
    const std::atomic<bool>& abort_;
    bool aborted_ = false;
    bool overTime_ = false;
    bool stalled_ = false;
};

// Checks the server's host key against the known-hosts file; empty when it
// matches, else why not.
QString CheckHostKey(LIBSSH2_SESSION* session, const QString& host, int port,
                     const TSSHKeyStorage& keys) {
    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session, &keyLength, &keyType);
    if (key == nullptr) {
        return QStringLiteral("The server sent no host key");
    }
    LIBSSH2_KNOWNHOSTS* known = libssh2_knownhost_init(session);
    if (known == nullptr) {
        return QStringLiteral("Could not check the host key");
    }
    const QByteArray file = keys.KnownHostsFile().toLocal8Bit();
    libssh2_knownhost_readfile(known, file.constData(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    const QByteArray hostBytes = host.toUtf8();
    libssh2_knownhost* found = nullptr;
    const int check = libssh2_knownhost_checkp(
        known, hostBytes.constData(), port, key, keyLength,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(keyType),
        &found);
    libssh2_knownhost_free(known);
    switch (check) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            return {};
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
            return QStringLiteral("Host key of %1 port %2 does not match the known hosts")
                .arg(host)
                .arg(port);
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
            return QStringLiteral("Host key of %1 port %2 is not in the known hosts")
                .arg(host)
                .arg(port);
        default:
            return QStringLiteral("Could not check the host key of %1 port %2").arg(host).arg(port);
    }
}

}  // namespace

TSFTPListing ListSFTPFolder(const TReaderConnection& connection, const TSSHKeyStorage& keys,
                            const std::atomic<bool>& abort) {
    InitLibssh2Once();
    TSFTPListing listing;
    const QString host = connection.Server;
    const int port = connection.Port > 0 ? connection.Port : 22;
    const int timeOutMs = WatcherTimeOutSeconds(connection) * 1000;
    // The listing as a whole, from connecting to its last entry, is bounded
    // by the check's time limit, and the entries it gathers by the size
    // bound of an answer: a server that lists without end or trickles its
    // entries ends the check with a failure that names the bound.
    const int timeLimitSeconds = WatcherCheckTimeLimitSeconds(connection);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(timeLimitSeconds);
    qsizetype listedBytes = 0;
    auto fail = [&listing](const QString& text) {
        listing.Ok = false;
        listing.ErrorText = text;
        listing.Entries.clear();
        return listing;
    };

    std::optional<QString> privateKey;
    std::optional<QString> publicKey;
    if (connection.UsePublicKey) {
        if (!connection.SSLPublicKey.isEmpty() &&
            !TSSHKeyStorage::IsValidKeyName(connection.SSLPublicKey)) {
            return fail(
                QStringLiteral("Invalid private key name: %1").arg(connection.SSLPublicKey));
        }
        privateKey = keys.PrivateKeyFile(connection.SSLPublicKey);
        if (!privateKey) {
            return fail(QStringLiteral("Private key can not be empty"));
        }
        publicKey = keys.PublicKeyFile(connection.SSLPublicKey);
    }

    TSession s(timeOutMs, end, abort);
    // Every failure below also ends an aborted listing, or one that ran out
    // of its whole time; it says so.
    auto failOrAbort = [&](const QString& text) {
        listing.Aborted = listing.Aborted || s.Aborted();
        return fail(!listing.Aborted && s.OverTime() ? AnswerOverTimeText(timeLimitSeconds) : text);
    };
    QString error;
    s.socket = ConnectSocket(host, port, timeOutMs, end, abort, listing.Aborted, error);
    if (s.socket < 0) {
        return failOrAbort(error);
    }
    s.session = libssh2_session_init();
    if (s.session == nullptr) {
        return fail(QStringLiteral("Could not create the SSH session"));
    }
    libssh2_session_set_blocking(s.session, 0);
    if (s.Call([&] { return libssh2_session_handshake(s.session, s.socket); }) != 0) {
        return failOrAbort(QStringLiteral("SSH handshake with %1 port %2 failed: %3")
                               .arg(host)
                               .arg(port)
                               .arg(s.LastError()));
    }
    const QString hostKeyError = CheckHostKey(s.session, host, port, keys);
    if (!hostKeyError.isEmpty()) {
        return fail(hostKeyError);
    }

    const QByteArray user = connection.UserName.toUtf8();
    int auth;
    if (privateKey) {
        const QByteArray privateFile = privateKey->toLocal8Bit();
        const QByteArray publicFile = publicKey ? publicKey->toLocal8Bit() : QByteArray();
        auth = s.Call([&] {
            return libssh2_userauth_publickey_fromfile_ex(
                s.session, user.constData(), static_cast<unsigned>(user.size()),
                publicKey ? publicFile.constData() : nullptr, privateFile.constData(), nullptr);
        });
    } else {
        const QByteArray password = connection.Password.toUtf8();
        auth = s.Call([&] {
            return libssh2_userauth_password_ex(
                s.session, user.constData(), static_cast<unsigned>(user.size()),
                password.constData(), static_cast<unsigned>(password.size()), nullptr);
        });
    }
    if (auth != 0) {
        return failOrAbort(
            QStringLiteral("SSH login of %1 failed: %2").arg(connection.UserName, s.LastError()));
    }

    s.sftp = s.Call([&] { return libssh2_sftp_init(s.session); });
    if (s.sftp == nullptr) {
        return failOrAbort(QStringLiteral("Could not start SFTP: %1").arg(s.LastError()));
    }
    const QString folder =
        connection.Directory.isEmpty() ? QStringLiteral(".") : connection.Directory;
    const QByteArray folderBytes = folder.toUtf8();
    s.handle = s.Call([&] {
        return libssh2_sftp_open_ex(s.sftp, folderBytes.constData(),
                                    static_cast<unsigned>(folderBytes.size()), 0, 0,
                                    LIBSSH2_SFTP_OPENDIR);
    });
    if (s.handle == nullptr) {
        return failOrAbort(s.Aborted() ? QStringLiteral("The check was aborted")
                                       : QStringLiteral("Could not open folder %1: SFTP error %2")
                                             .arg(folder)
                                             .arg(libssh2_sftp_last_error(s.sftp)));
    }
    char name[4096];
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int length = s.Call([&] {
            return libssh2_sftp_readdir_ex(s.handle, name, sizeof name, nullptr, 0, &attributes);
        });
        if (length == 0) {
            break;
        }
        if (length < 0) {
            return failOrAbort(
                QStringLiteral("Could not list folder %1: %2").arg(folder, s.LastError()));
        }
        listedBytes += length + kEntryRecordBytes;
        if (listedBytes > kMaxBodyBytes) {
            return fail(AnswerTooLargeText(kMaxBodyBytes));
        }
        if (s.OverTime()) {
            // Entries that come without a wait never reach the time-out of a
            // call: the whole time is looked at after each one as well.
            return failOrAbort(QString());
        }
        TSFTPEntry entry;
        entry.Name = QString::fromUtf8(name, length);
        if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
            entry.Modified =
                QDateTime::fromSecsSinceEpoch(static_cast<qint64>(attributes.mtime), Qt::LocalTime);
        }
        listing.Entries.push_back(std::move(entry));
    }
    // The handle, the SFTP channel and the session are closed by `s`.
    listing.Ok = true;
    return listing;
}

}  // namespace tly::monitors
