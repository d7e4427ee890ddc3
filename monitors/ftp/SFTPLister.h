// Lists one folder of an SFTP server through libssh2: each wait on the
// server is bounded by the watcher's time-out and ends early, within about a
// tenth of a second, when the abort flag is set; the whole listing is bounded
// like every watcher's answer, in time (WatcherCheckTimeLimitSeconds) and in
// size (kMaxBodyBytes, counting each entry's name and a fixed cost for its
// record), and fails with the text that names the bound; the server's host key must
// match the key storage's known-hosts file, and the login uses the password
// or, when the connection says so, a private key of the key storage.
#pragma once

#include "SSHKeyStorage.h"
#include "TlyTypes.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

namespace tly::monitors {

struct TSFTPEntry {
    QString Name;
    std::optional<QDateTime> Modified;  // local time, when the server sent one
};

struct TSFTPListing {
    bool Ok = false;
    bool Aborted = false;             // ended early by the abort flag
    QString ErrorText;                // never holds the password
    std::vector<TSFTPEntry> Entries;  // in the server's order, "." and ".." included
};

// Uses Server, Port (22 when 0), UserName, Password, UsePublicKey,
// SSLPublicKey, Directory ("." when empty) and TimeOut of the connection.
// `abort` is looked at while the listing waits for the server.
TSFTPListing ListSFTPFolder(const TReaderConnection& connection, const TSSHKeyStorage& keys,
                            const std::atomic<bool>& abort);

}  // namespace tly::monitors
