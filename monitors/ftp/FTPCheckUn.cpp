/*
 * Polls a remote folder and decides whether its newest file is one to fire for. CheckMonitor
 * drives a poll: CheckFTP or CheckSFTP fills a list of names and times, Newest compares it with
 * the baseline, and TakeOver and SaveBaseline move that baseline on after the handler has run. The
 * baseline is a time plus the names already taken over at exactly that time, held in memory and,
 * given a folder, in a small JSON file. FTP listings need extra MDTM queries to get below the
 * minute; SFTP times are used as listed. Network work is left to TCurlTransfer and ListSFTPFolder.
 */
#include "FTPCheckUn.h"

#include "Clock.h"
#include "CurlTransfer.h"
#include "FTPListParser.h"
#include "SFTPLister.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

namespace tly::monitors {

namespace {

// kSftp sends CheckMonitor to CheckSFTP; the other three pick the URL scheme and the TLS level in
// CheckFTP. A value outside this list, 0 included, falls into the default branch there.
constexpr int kTlsImplicit = 1;
constexpr int kTlsRequired = 2;
constexpr int kTlsWhenOffered = 3;
constexpr int kSftp = 4;

// The milliseconds are dropped, so 10:05:42.500 reads 10:05:42. This text is for the event
// handler; the baseline is compared and kept as a QDateTime with its milliseconds.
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
    // A UDP connect needs some destination port, but the local address depends on the route to the
    // host, so 21 does for an unset port.
    const QByteArray portBytes = QByteArray::number(port > 0 ? port : 21);
    if (getaddrinfo(hostBytes.constData(), portBytes.constData(), &hints, &addresses) != 0) {
        return {};
    }
    QByteArray result;
    // A name may resolve to several IPv4 and IPv6 addresses. The first one that can be routed ends
    // the loop; one whose family has no socket or route here is passed over.
    for (addrinfo* a = addresses; a != nullptr && result.isEmpty(); a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        // Large enough for either family; ss_family tells afterwards which address structure
        // getsockname filled in.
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
                // IPv6 text holds colons itself, so it is bracketed to keep it apart from the
                // ":port" that ActivePortOption appends.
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
        // For curl "-" means the address of its own control connection, and it can still be
        // followed by a port or range.
        option = "-";
    }
    // A proper range wins over the single port. From 50000 and To 50100 append ":50000-50100";
    // with To at 0 the range is ignored and a DataPort of 2020 appends ":2020". With neither set
    // nothing is appended and the port is left open.
    if (c.DataPortFrom > 0 && c.DataPortTo >= c.DataPortFrom) {
        option += ':' + QByteArray::number(c.DataPortFrom) + '-' + QByteArray::number(c.DataPortTo);
    } else if (c.DataPort > 0) {
        option += ':' + QByteArray::number(c.DataPort);
    }
    return option;
}

// The entries of a listing's newest minute asked for their exact time, at
// most: a folder with more files in one minute keeps the listed times of the
// others.
constexpr int kMaxExactTimeQueries = 32;

// The milliseconds of a file's modification time into its minute, from the
// server's MDTM reply ("213 YYYYMMDDHHMMSS[.fff]") on the transfer's
// connection; none when the server gives no such reply for the name. Time
// zones differ by whole minutes, so the seconds of the server's time (UTC)
// are those of the listed local time. False with `error` when the transfer
// itself fails.
bool MillisecondsIntoMinute(TCurlTransfer& transfer, const QString& name,
                            std::optional<int>& milliseconds, QString& error) {
    milliseconds.reset();
    // A line break in the name would end the FTP command early and start another one. Such a name
    // is not an error: the entry just keeps its listed minute.
    if (name.isEmpty() || HasControlCharacters(name)) {
        return true;
    }
    CURL* curl = transfer.Handle();
    // "*": a refused MDTM (a folder, a server without it) does not fail the
    // transfer.
    const QByteArray command = "*MDTM " + name.toUtf8();
    curl_slist* quote = curl_slist_append(nullptr, command.constData());
    // The handle still carries the LIST request of CheckFTP. Clearing it and asking for no body
    // leaves the quoted MDTM as the purpose of this transfer.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
    const bool performed = transfer.Perform();
    // curl keeps the pointer to the list and does not copy it, so the option is cleared before the
    // list is freed; otherwise the next transfer on this handle would read freed memory.
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    if (!performed) {
        error = transfer.ErrorText();
        return false;
    }
    // Twelve digits cover the date, hour and minute, so the first capture is the seconds and the
    // second the optional fraction.
    static const QRegularExpression reply(
        QStringLiteral(R"(^213 \d{12}(\d{2})(?:\.(\d{1,3}))?\s*$)"));
    for (const QString& line : transfer.ResponseLines()) {
        const QRegularExpressionMatch match = reply.match(line);
        if (match.hasMatch()) {
            const int seconds = match.captured(1).toInt();
            // The fraction is padded on the right because it is a decimal part: "213
            // 20240305101742.5" gives "500" and so 42 * 1000 + 500 = 42500. A missing fraction
            // becomes "000".
            const int fraction = match.captured(2).leftJustified(3, QLatin1Char('0')).toInt();
            // A leap second of 60 would push the time into the next minute, so it counts as no
            // answer.
            if (seconds < 60) {
                milliseconds = seconds * 1000 + fraction;
            }
        }
    }
    return true;
}

}  // namespace

// The whole name must match, so an empty mask matches just an empty name. With "a*.txt" and
// "a1.txt.txt", the star first stops before the first ".txt", the pattern runs out with text left,
// and the search resumes one character further on until the second ".txt" ends both.
bool MatchesFileMask(const QString& name, const QString& mask) {
    const QString text = name.toUpper();
    const QString pattern = mask.toUpper();
    // Iterative wildcard match with one backtracking point for the last "*".
    qsizetype t = 0;
    // p is the place in the mask and t the one in the name. starPattern stays -1 until a "*" is
    // met; from then on a mismatch can be repaired by letting that star swallow one more
    // character.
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
            // Going back to the last star is enough: what an earlier star could take in addition,
            // the later one can take as well. starText grows with each retry, so the loop ends.
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // The name is used up; stars left over match the empty rest, while another leftover character
    // makes the match fail.
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

// An empty baselineFolder turns persistence off: RestoreBaseline, SaveBaseline and Dropped then
// leave the disk alone. KeyStorageFolder is public and read at each SFTP poll, so it can be
// replaced after construction.
TFTPCheck::TFTPCheck(QString baselineFolder)
    : KeyStorageFolder(TSSHKeyStorage::DefaultFolder()),
      FBaselineFolder(std::move(baselineFolder)) {}

// RestoreBaseline compares this text as a whole, so a change to any of the six values, to their
// order or to the format makes a kept baseline count as another place's. JSON quoting keeps
// neighbouring values from running together. The password is left out, so changing it keeps the
// baseline.
QString TFTPCheck::Place() const {
    const TReaderConnection& c = Connection;
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{c.Server, c.Port, c.UserName, c.TLS, c.Directory, c.FilesMask})
            .toJson(QJsonDocument::Compact));
}

// arg() applies to the literal before the folder is put in front, so a "%1" in the folder's own
// name is left alone. One file per monitor id: a monitor moved to another place overwrites its old
// baseline.
QString TFTPCheck::BaselineFile() const {
    return FBaselineFolder + QStringLiteral("/%1.baseline").arg(EVENT_MONITOR_ID);
}

bool TFTPCheck::RestoreBaseline() {
    if (FBaselineFolder.isEmpty()) {
        return false;
    }
    QFile file(BaselineFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Reads at most 1 MiB. Text that does not parse yields an empty object, whose missing "place"
    // cannot equal Place(), as that starts with "[".
    const QJsonObject kept = QJsonDocument::fromJson(file.read(1 << 20)).object();
    const QDateTime time =
        QDateTime::fromString(kept.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    if (kept.value(QStringLiteral("place")).toString() != Place() || !time.isValid()) {
        return false;  // another place, or damaged: a first start
    }
    // The members are touched after both checks have passed, so a refused file leaves the fresh
    // state as it was. Time and names belong together and are replaced together.
    FModificationDateTime = time;
    FNamesAtModificationDateTime.clear();
    for (const QJsonValue& name : kept.value(QStringLiteral("names")).toArray()) {
        FNamesAtModificationDateTime.append(name.toString());
    }
    return true;
}

void TFTPCheck::SaveBaseline() {
    if (FBaselineFolder.isEmpty()) {
        return;
    }
    QJsonArray names;
    for (const QString& name : FNamesAtModificationDateTime) {
        names.append(name);
    }
    // The time needs its milliseconds: kept as 10:05:42, a file of 10:05:42.500 would look newer
    // than its own baseline after a restart and fire again.
    const QByteArray bytes =
        QJsonDocument(
            QJsonObject{{QStringLiteral("place"), Place()},
                        {QStringLiteral("time"), FModificationDateTime.toString(Qt::ISODateWithMs)},
                        {QStringLiteral("names"), names}})
            .toJson(QJsonDocument::Compact);
    QString error;
    if (!QDir().mkpath(FBaselineFolder)) {
        error = QStringLiteral("Cannot create the folder %1").arg(FBaselineFolder);
    } else {
        // Access is narrowed to the owner before the file is written, and again at each save, so a
        // folder that existed already is narrowed too.
        QFile::setPermissions(FBaselineFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
        // QSaveFile writes to a temporary file and puts it in place at commit, so a failed or
        // interrupted write leaves the previous baseline readable.
        QSaveFile file(BaselineFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            error = QStringLiteral("Cannot keep the baseline in %1: %2")
                        .arg(BaselineFile(), file.errorString());
        }
    }
    if (!error.isEmpty()) {
        LogError(QString::number(EVENT_MONITOR_ID) + QLatin1Char(' ') + error);
    }
}

void TFTPCheck::Dropped() {
    if (!FBaselineFolder.isEmpty()) {
        QFile::remove(BaselineFile());
    }
}

// With a baseline of 10:05, a listing of 10:06 and 10:07 yields the 10:07 entry, and the 10:06 one
// is passed over for good once 10:07 is taken over. Several new names at the baseline's own time
// come out one per call, in listing order, as TakeOver records them.
std::optional<TFTPCheck::TFound> TFTPCheck::Newest(const std::vector<TFound>& entries) const {
    const TFound* newest = nullptr;
    for (const TFound& entry : entries) {
        // The strict comparison keeps the first listed of several entries with the same time.
        if (newest == nullptr || entry.Modified > newest->Modified) {
            newest = &entry;
        }
    }
    if (newest == nullptr) {
        return std::nullopt;
    }
    // An invalid baseline means that nothing has been taken over yet, so the newest entry counts
    // as new.
    if (!FModificationDateTime.isValid() || newest->Modified > FModificationDateTime) {
        return *newest;
    }
    if (newest->Modified < FModificationDateTime) {
        return std::nullopt;
    }
    for (const TFound& entry : entries) {
        if (entry.Modified == FModificationDateTime &&
            !FNamesAtModificationDateTime.contains(entry.Name)) {
            return entry;
        }
    }
    return std::nullopt;
}

// Names count for one time only: a different time drops the old ones, the same time adds to them.
// Clearing has to come before the new time is stored, or the comparison would find no change.
void TFTPCheck::TakeOver(const TFound& found) {
    if (found.Modified != FModificationDateTime) {
        FNamesAtModificationDateTime.clear();
    }
    FModificationDateTime = found.Modified;
    FNamesAtModificationDateTime.append(found.Name);
}

void TFTPCheck::CheckMonitor() {
    // Emptied before anything can fail, so that a poll which finds nothing does not show the time
    // of an earlier file.
    FFileModificationDateTime.clear();
    std::vector<TFound> entries;
    QString error;
    const bool listed =
        Connection.TLS == kSftp ? CheckSFTP(entries, error) : CheckFTP(entries, error);
    // A baseline kept by an earlier run stands for the first poll.
    const bool baseline = FJustCreated && !RestoreBaseline();
    FJustCreated = false;
    const QString prefix = QString::number(EVENT_MONITOR_ID) + QLatin1Char(' ');
    if (!listed) {
        LogError(prefix + error);
        return;
    }
    const std::optional<TFound> found = Newest(entries);
    if (!found) {
        return;
    }
    // Set before Fire because the handler reads both values through FileName and
    // FileModificationDateTime.
    FFileName = found->Name;
    FFileModificationDateTime = DateTimeText(found->Modified);
    // Without a handler the baseline still moves on, so a handler attached later is not called for
    // files seen before.
    if (baseline || !OnMonitor) {
        // Every name listed at the newest time is taken over: none of them
        // fires later.
        for (const TFound& entry : entries) {
            if (entry.Modified == found->Modified) {
                TakeOver(entry);
            }
        }
        SaveBaseline();
        return;
    }
    try {
        Fire();
    } catch (...) {
        // Not queued: keep the old baseline so that the file fires again.
        LogError(prefix + HandlerFailureText(std::current_exception()));
        return;
    }
    // Recorded after the handler has returned: if the process stops in between, the file fires
    // again instead of being lost. Just the fired name is added, so another new file with the same
    // time gets its turn at the next poll.
    TakeOver(*found);
    SaveBaseline();
}

bool TFTPCheck::CheckFTP(std::vector<TFound>& entries, QString& error) {
    const TReaderConnection& c = Connection;
    // Both texts become part of FTP commands, where a line break would end one command and begin
    // another.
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
    // The folder "in/new" gives "/in%2Fnew/" after the host. The closing slash tells curl that the
    // path is a folder to list and not a file to fetch.
    url += QLatin1Char('/');
    if (!c.Directory.isEmpty()) {
        // One CWD to the folder as written ("/" encoded too, so that an
        // absolute folder stays absolute).
        url += QString::fromLatin1(QUrl::toPercentEncoding(c.Directory)) + QLatin1Char('/');
    }
    transfer.SetTarget(url, c.UserName, c.Password);
    // Here the server applies the mask, by its own rules for wildcards and case; MatchesFileMask
    // is used for SFTP.
    transfer.SetCustomRequest(c.FilesMask.isEmpty() ? QStringLiteral("LIST")
                                                    : QStringLiteral("LIST ") + c.FilesMask);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // CURLUSESSL_ALL makes the transfer fail when TLS cannot be had, CURLUSESSL_TRY goes on in
    // plain text, and CURLUSESSL_NONE does not ask for it.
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
    // Will hold the latest listed time. It stays unchanged while the loop below refines entries,
    // so it keeps selecting the right ones.
    QDateTime newestMinute;
    for (const TFTPListEntry& entry : ParseFTPListing(transfer.Body(), Now())) {
        if (entry.Modified && entry.Modified->isValid()) {
            // Listing order is kept, since Newest settles equal times by it. Entries without a
            // usable time are left out, as they cannot be compared.
            entries.push_back({entry.Name, *entry.Modified});
            newestMinute = std::max(newestMinute, *entry.Modified);
        }
    }
    // Only the newest minute can hold the newest file, and only when it is
    // not older than the baseline's.
    if (!newestMinute.isValid() || newestMinute.time().second() != 0 ||
        (FModificationDateTime.isValid() && newestMinute.addSecs(60) <= FModificationDateTime)) {
        // The listed times are good enough here. With a baseline of 10:05:30, a newest minute of
        // 10:04 ends at 10:05:00 and cannot hold anything newer, so no query is sent; 10:05 ends
        // at 10:06:00 and is asked about.
        return true;
    }
    int asked = 0;
    for (TFound& entry : entries) {
        if (entry.Modified != newestMinute || asked == kMaxExactTimeQueries) {
            continue;
        }
        // Counted before the reply is known, so refused queries use up the limit too and a poll
        // sends no more than 32 of them.
        ++asked;
        std::optional<int> milliseconds;
        if (!MillisecondsIntoMinute(transfer, entry.Name, milliseconds, error)) {
            // A broken transfer fails the poll as a whole: CheckMonitor then ignores the entries,
            // of which some would have exact times and others bare minutes.
            return false;
        }
        if (milliseconds) {
            // A listed 10:05 with 42500 milliseconds becomes 10:05:42.500, which sorts after a
            // file of 10:05:10 from the same minute.
            entry.Modified = entry.Modified.addMSecs(*milliseconds);
        }
    }
    return true;
}

bool TFTPCheck::CheckSFTP(std::vector<TFound>& entries, QString& error) {
    const TReaderConnection& c = Connection;
    // An empty mask would match no name, and the monitor would stay silent; reporting it makes the
    // setting visible.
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
        // A mask of "*" would let these two through, and a folder's own time changes when files
        // come and go, so "." could pass for the newest file.
        if (entry.Name == QStringLiteral(".") || entry.Name == QStringLiteral("..") ||
            !MatchesFileMask(entry.Name, c.FilesMask)) {
            continue;
        }
        if (entry.Modified && entry.Modified->isValid()) {
            entries.push_back({entry.Name, *entry.Modified});
        }
    }
    return true;
}

// To be called while the handler runs: the next poll empties the modification time and may replace
// the name.
QString FTPMonitorParameters(const TFTPCheck& check) {
    return QStringLiteral("<Monitor ID>=") + QString::number(check.EVENT_MONITOR_ID) +
           QStringLiteral(",<FTP Monitor File Name>=") + EscapeSpecialChars(check.FileName()) +
           QStringLiteral(",<FTP Monitor Modification Date>=") +
           EscapeSpecialChars(check.FileModificationDateTime());
}

}  // namespace tly::monitors
