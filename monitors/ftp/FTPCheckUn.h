// The FTP/FTPS/SFTP watcher: lists one folder per poll and fires once for
// the newest file matching the mask that it has not taken over before: one
// whose modification time is later than every time seen before, or a new name
// at that same latest time. The first poll only records that time and the
// names listed at it. With a baseline folder, that time and those names are
// kept on disk for the watcher's monitor and place (server, port, account,
// transport, folder and mask), and a watcher created again for the same
// ones (the service restarted) starts from them, so that a file that came
// while it was away fires at its first poll. A FTP listing gives times to the minute only; the
// entries of its newest minute get their seconds from the server (MDTM),
// where it answers, so that a second file of the same minute is seen as the
// newer one.
//
// Transport by the connection's TLS value: 0 (and any value not listed)
// plain FTP; 1 FTPS with implicit TLS; 2 FTPS with explicit TLS required (no
// plain-text fallback, the password is never sent in clear); 3 FTPS with
// explicit TLS when the server offers it, else plain FTP; 4 SFTP. With TLS the
// data channel is protected too, and the server's certificate and host name
// are verified (the connection's SSLCACert, when set, is the trust anchor).
// SFTP checks the server's host key against the key storage's known-hosts
// file (TSSHKeyStorage) and logs in with the password or, when UsePublicKey
// is set, with the private key named SSLPublicKey from that storage.
#pragma once

#include "MonitorCheck.h"
#include "SSHKeyStorage.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tly::monitors {

class TFTPCheck : public TMonitorCheck {
  public:
    // The key storage folder is TSSHKeyStorage::DefaultFolder(). `baselineFolder`:
    // where the baseline is kept across restarts (created 0700 when first
    // written); empty: in memory only.
    explicit TFTPCheck(QString baselineFolder = {});

    // One poll. Failures (connection, TLS, login, folder, listing, and a
    // failing event handler) are reported through OnLogErrorMessage as the
    // monitor id, a blank and the failure's text. When the event handler
    // throws, the baseline stays where it was, so the same file fires again
    // at the next poll.
    void CheckMonitor() override;
    // Removes the kept baseline, so that a row made later with the same id
    // starts from a fresh one.
    void Dropped() override;

    // What the event handler reads, on the check's thread, while OnMonitor
    // runs:
    // the name of the file that fired (as the server lists it);
    const QString& FileName() const { return FFileName; }
    // its modification time as "YYYY-MM-DD HH:NN:SS" (local time as the
    // server lists it); empty in a check that found nothing.
    const QString& FileModificationDateTime() const { return FFileModificationDateTime; }
    // The latest modification time taken over (the baseline); invalid until
    // the first successful poll.
    const QDateTime& ModificationDateTime() const { return FModificationDateTime; }

    // Folder of the SSH key storage (host keys and private keys).
    QString KeyStorageFolder;

  private:
    struct TFound {
        QString Name;
        QDateTime Modified;
    };
    // Each fills `entries` with the listed entries that have a modification
    // time, in listing order, or returns false with `error`.
    bool CheckFTP(std::vector<TFound>& entries, QString& error);
    bool CheckSFTP(std::vector<TFound>& entries, QString& error);
    // The entry to take over: of the newest time, the first one listed; at
    // the baseline's time, the first one not taken over yet. None when no
    // entry is newer than the baseline.
    std::optional<TFound> Newest(const std::vector<TFound>& entries) const;
    // Moves the baseline on to `found`.
    void TakeOver(const TFound& found);
    // The watched place, as the kept baseline names it.
    QString Place() const;
    QString BaselineFile() const;
    // Takes the kept baseline of this monitor and place, when there is one.
    bool RestoreBaseline();
    // Keeps the baseline; a failure is reported and the poll goes on.
    void SaveBaseline();

    const QString FBaselineFolder;
    bool FJustCreated = true;
    QDateTime FModificationDateTime;
    // The names taken over at FModificationDateTime.
    QStringList FNamesAtModificationDateTime;
    QString FFileName;
    QString FFileModificationDateTime;
};

// The parameter text of the execution that an FTP event queues:
// "<Monitor ID>=" + EVENT_MONITOR_ID + ",<FTP Monitor File Name>=" + FileName
// + ",<FTP Monitor Modification Date>=" + FileModificationDateTime, the two
// values escaped with EscapeSpecialChars so that a "," in a file name cannot
// start another pair (the reader splits pairs at "," and each pair at its
// first "=").
QString FTPMonitorParameters(const TFTPCheck& check);

// Upper-cased wildcard match of the SFTP listing: "*" any run of characters,
// "?" exactly one, every other character itself. Exposed for tests.
bool MatchesFileMask(const QString& name, const QString& mask);

}  // namespace tly::monitors
