// Parser of FTP LIST replies in the two formats that servers commonly send:
// the Unix "ls -l" format and the DOS/IIS format. A pure function of the
// line and the current time (Unix listings give recent dates without a year).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tly::monitors {

struct TFTPListEntry {
    QString Name;
    bool IsDirectory = false;
    // Local date and time as the server lists it; empty when the line has
    // none that can be read.
    std::optional<QDateTime> Modified;

    bool operator==(const TFTPListEntry&) const = default;
};

// One listing line. Lines of neither format (totals, blank lines, other
// formats) give no entry. A Unix date without a year ("Jan 15 10:05") is
// taken in the year of `now`, or the year before when that would put it more
// than a day after `now`.
std::optional<TFTPListEntry> ParseFTPListLine(const QString& line, const QDateTime& now);

// Every entry of a LIST reply (lines ended by CR LF or LF, UTF-8), in the
// order of the reply.
std::vector<TFTPListEntry> ParseFTPListing(const QByteArray& listing, const QDateTime& now);

}  // namespace tly::monitors
