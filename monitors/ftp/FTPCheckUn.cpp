#include "FTPCheckUn.h"

#include "Clock.h"
#include "CurlTransfer.h"
#include "FTPListParser.h"
#include "SFTPLister.h"
#include "tlytools.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>

namespace tly::monitors {

namespace {

constexpr int kTlsImplicit = 1;
constexpr int kTlsRequired = 2;
constexpr int kTlsWhenOffered = 3;
constexpr int kSftp = 4;

QString DateTimeText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The local address from which the server is reached: a UDP socket
// "connected" to it (nothing is sent) is bound to that address. Empty when
// the host cannot be resolved; the client then finds it itself.
QByteArray LocalAddressTowards(const QString& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* addresses = nullptr;
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray portBytes = QByteArray::number(port > 0 ? port : 21);
    if (getaddrinfo(hostBytes.constData(), portBytes.constData(), &hints, &addresses) != 0) {
        return {};
    }
    QByteArray result;
    for (addrinfo* a = addresses; a != nullptr && result.isEmpty(); a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        char text[INET6_ADDRSTRLEN] = {};
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            const void* address =
                local.ss_family == AF_INET6
                    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                    : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
            if (inet_ntop(local.ss_family, address, text, sizeof text) != nullptr) {
                result =
                    local.ss_family == AF_INET6 ? '[' + QByteArray(text) + ']' : QByteArray(text);
            }
        }
        close(fd);
    }
    freeaddrinfo(addresses);
    return result;
}

// The active-mode port option: the local address towards the server with the
// configured port or port range.
QByteArray ActivePortOption(const TReaderConnection& c) {
    QByteArray option = LocalAddressTowards(c.Server, c.Port);
    if (option.isEmpty()) {
        option = "-";
    }
    if (c.DataPortFrom > 0 && c.DataPortTo >= c.DataPortFrom) {
        option += ':' + QByteArray::number(c.DataPortFrom) + '-' + QByteArray::number(c.DataPortTo);
    } else if (c.DataPort > 0) {
        option += ':' + QByteArray::number(c.DataPort);
    }
    return option;
}

}  // namespace

bool MatchesFileMask(const QString& name, const QString& mask) {
    const QString text = name.toUpper();
    const QString pattern = mask.toUpper();
    // Iterative wildcard match with one backtracking point for the last "*".
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starPattern = -1;
    qsizetype starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == QLatin1Char('?') || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starPattern >= 0) {
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

TFTPCheck::TFTPCheck() : KeyStorageFolder(TSSHKeyStorage::DefaultFolder()) {}

void TFTPCheck::Consider(const QString& name, const std::optional<QDateTime>& modified,
                         std::optional<TFound>& found) const {
    if (!modified || !modified->isValid()) {
        return;
    }
    const QDateTime& latest = found ? found->Modified : FModificationDateTime;
    if (!latest.isValid() || *modified > latest) {
        found = TFound{name, *modified};
    }
}

void TFTPCheck::CheckMonitor() {
    FFileModificationDateTime.clear();
    std::optional<TFound> found;
    QString error;
    const bool listed = Connection.TLS == kSftp ? CheckSFTP(found, error) : CheckFTP(found, error);
    const bool baseline = FJustCreated;
    FJustCreated = false;
    const QString prefix = QString::number(EVENT_MONITOR_ID) + QLatin1Char(' ');
    if (!listed) {
        LogError(prefix + error);
        return;
    }
    if (!found) {
        return;
    }
    FFileName = found->Name;
    FFileModificationDateTime = DateTimeText(found->Modified);
    if (baseline || !OnMonitor) {
        FModificationDateTime = found->Modified;
        return;
    }
    try {
        Fire();
    } catch (...) {
        // Not queued: keep the old baseline so that the file fires again.
        LogError(prefix + HandlerFailureText(std::current_exception()));
        return;
    }
    FModificationDateTime = found->Modified;
}

bool TFTPCheck::CheckFTP(std::optional<TFound>& found, QString& error) {
    const TReaderConnection& c = Connection;
    if (HasControlCharacters(c.FilesMask) || HasControlCharacters(c.Directory)) {
        error = QStringLiteral("The folder or file mask holds a control character");
        return false;
    }
    TCurlTransfer transfer(c, Aborted);
    CURL* curl = transfer.Handle();
    if (curl == nullptr) {
        error = QStringLiteral("Could not create the network client");
        return false;
    }
    QString url = (c.TLS == kTlsImplicit ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) +
                  UrlHost(c.Server);
    if (c.Port > 0) {
        url += QLatin1Char(':') + QString::number(c.Port);
    }
    url += QLatin1Char('/');
    if (!c.Directory.isEmpty()) {
        // One CWD to the folder as written ("/" encoded too, so that an
        // absolute folder stays absolute).
        url += QString::fromLatin1(QUrl::toPercentEncoding(c.Directory)) + QLatin1Char('/');
    }
    transfer.SetTarget(url, c.UserName, c.Password);
    transfer.SetCustomRequest(c.FilesMask.isEmpty() ? QStringLiteral("LIST")
                                                    : QStringLiteral("LIST ") + c.FilesMask);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    switch (c.TLS) {
        case kTlsImplicit:
        case kTlsRequired:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            break;
        case kTlsWhenOffered:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
            break;
        default:
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
            break;
    }
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    QByteArray activePort;
    if (c.Passive) {
        // Passive: connect the data channel to the control connection's host,
        // whatever address the server's reply names.
        curl_easy_setopt(curl, CURLOPT_FTPPORT, nullptr);
        curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    } else {
        activePort = ActivePortOption(c);
        curl_easy_setopt(curl, CURLOPT_FTPPORT, activePort.constData());
    }
    if (!transfer.Perform()) {
        error = transfer.ErrorText();
        return false;
    }
    for (const TFTPListEntry& entry : ParseFTPListing(transfer.Body(), Now())) {
        Consider(entry.Name, entry.Modified, found);
    }
    return true;
}

bool TFTPCheck::CheckSFTP(std::optional<TFound>& found, QString& error) {
    const TReaderConnection& c = Connection;
    if (c.FilesMask.isEmpty()) {
        error = QStringLiteral("The file mask is empty");
        return false;
    }
    const TSFTPListing listing = ListSFTPFolder(c, TSSHKeyStorage(KeyStorageFolder), Aborted);
    if (!listing.Ok) {
        error = listing.ErrorText;
        return false;
    }
    for (const TSFTPEntry& entry : listing.Entries) {
        if (entry.Name == QStringLiteral(".") || entry.Name == QStringLiteral("..") ||
            !MatchesFileMask(entry.Name, c.FilesMask)) {
            continue;
        }
        Consider(entry.Name, entry.Modified, found);
    }
    return true;
}

QString FTPMonitorParameters(const TFTPCheck& check) {
    return QStringLiteral("<Monitor ID>=") + QString::number(check.EVENT_MONITOR_ID) +
           QStringLiteral(",<FTP Monitor File Name>=") + EscapeSpecialChars(check.FileName()) +
           QStringLiteral(",<FTP Monitor Modification Date>=") +
           EscapeSpecialChars(check.FileModificationDateTime());
}

}  // namespace tly::monitors
