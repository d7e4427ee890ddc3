#include "SFTPLister.h"

#include "CurlTransfer.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tly::monitors {

namespace {

void InitLibssh2Once() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// A connected TCP socket, or -1 with `error` set. Connecting is bounded by
// `timeOutMs` for each address of the host.
int ConnectSocket(const QString& host, int port, int timeOutMs, QString& error) {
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
    for (addrinfo* a = addresses; a != nullptr && result < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int flags = fcntl(fd, F_GETFL, 0);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int state = connect(fd, a->ai_addr, a->ai_addrlen);
        if (state != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = poll(&p, 1, timeOutMs);
            if (ready == 1) {
                int soError = 0;
                socklen_t length = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
                state = soError == 0 ? 0 : -1;
                if (soError != 0) {
                    error += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(soError));
                }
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

// Owns the socket, session and SFTP channel of one listing.
class TSession {
  public:
    ~TSession() {
        if (sftp != nullptr) {
            libssh2_sftp_shutdown(sftp);
        }
        if (session != nullptr) {
            libssh2_session_disconnect(session, "Normal shutdown");
            libssh2_session_free(session);
        }
        if (socket >= 0) {
            close(socket);
        }
    }
    QString LastError() const {
        char* message = nullptr;
        int length = 0;
        libssh2_session_last_error(session, &message, &length, 0);
        return QString::fromUtf8(message, length);
    }

    int socket = -1;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;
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

TSFTPListing ListSFTPFolder(const TReaderConnection& connection, const TSSHKeyStorage& keys) {
    InitLibssh2Once();
    TSFTPListing listing;
    const QString host = connection.Server;
    const int port = connection.Port > 0 ? connection.Port : 22;
    const int timeOutMs = WatcherTimeOutSeconds(connection) * 1000;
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

    TSession s;
    QString error;
    s.socket = ConnectSocket(host, port, timeOutMs, error);
    if (s.socket < 0) {
        return fail(error);
    }
    s.session = libssh2_session_init();
    if (s.session == nullptr) {
        return fail(QStringLiteral("Could not create the SSH session"));
    }
    libssh2_session_set_blocking(s.session, 1);
    libssh2_session_set_timeout(s.session, timeOutMs);
    if (libssh2_session_handshake(s.session, s.socket) != 0) {
        return fail(QStringLiteral("SSH handshake with %1 port %2 failed: %3")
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
        auth = libssh2_userauth_publickey_fromfile_ex(
            s.session, user.constData(), static_cast<unsigned>(user.size()),
            publicKey ? publicFile.constData() : nullptr, privateFile.constData(), nullptr);
    } else {
        const QByteArray password = connection.Password.toUtf8();
        auth = libssh2_userauth_password_ex(
            s.session, user.constData(), static_cast<unsigned>(user.size()), password.constData(),
            static_cast<unsigned>(password.size()), nullptr);
    }
    if (auth != 0) {
        return fail(
            QStringLiteral("SSH login of %1 failed: %2").arg(connection.UserName, s.LastError()));
    }

    s.sftp = libssh2_sftp_init(s.session);
    if (s.sftp == nullptr) {
        return fail(QStringLiteral("Could not start SFTP: %1").arg(s.LastError()));
    }
    const QString folder =
        connection.Directory.isEmpty() ? QStringLiteral(".") : connection.Directory;
    const QByteArray folderBytes = folder.toUtf8();
    LIBSSH2_SFTP_HANDLE* handle =
        libssh2_sftp_open_ex(s.sftp, folderBytes.constData(),
                             static_cast<unsigned>(folderBytes.size()), 0, 0, LIBSSH2_SFTP_OPENDIR);
    if (handle == nullptr) {
        return fail(QStringLiteral("Could not open folder %1: SFTP error %2")
                        .arg(folder)
                        .arg(libssh2_sftp_last_error(s.sftp)));
    }
    char name[4096];
    bool readFailed = false;
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int length =
            libssh2_sftp_readdir_ex(handle, name, sizeof name, nullptr, 0, &attributes);
        if (length == 0) {
            break;
        }
        if (length < 0) {
            readFailed = true;
            break;
        }
        TSFTPEntry entry;
        entry.Name = QString::fromUtf8(name, length);
        if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
            entry.Modified =
                QDateTime::fromSecsSinceEpoch(static_cast<qint64>(attributes.mtime), Qt::LocalTime);
        }
        listing.Entries.push_back(std::move(entry));
    }
    libssh2_sftp_close_handle(handle);
    if (readFailed) {
        return fail(QStringLiteral("Could not list folder %1: %2").arg(folder, s.LastError()));
    }
    listing.Ok = true;
    return listing;
}

}  // namespace tly::monitors
