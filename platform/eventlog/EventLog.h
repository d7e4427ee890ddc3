// The event log: syslog by default (ident = the source name); when
// TESSALY_EVENTLOG names a file, one line per record appended to that file,
// which tests and tools read back with ReadEventLogFile.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace tly {

// Event types of the records, with their Windows values.
enum class EventType : std::uint16_t {
    Success = 0,
    Error = 1,
    Warning = 2,
    Information = 4,
    AuditSuccess = 8,
    AuditFailure = 16,
};

// Texts that the service programs append to their display name.
inline const QString kEventInstalled = QStringLiteral(" - Installed");
inline const QString kEventStarted = QStringLiteral(" - Started ");
inline const QString kEventStopped = QStringLiteral(" - Stopped");
inline const QString kEventSuspended = QStringLiteral(" - Suspended");
inline const QString kEventResumed = QStringLiteral(" - Resumed");

class EventLog {
  public:
    explicit EventLog(QString source);

    const QString& Source() const { return source_; }

    // Writes one whole record. Returns false when it could not be written.
    bool Write(const QString& text, EventType type = EventType::Success, std::uint32_t id = 1,
               std::uint16_t category = 0) const;

    // The file of the file back end (TESSALY_EVENTLOG), empty for syslog.
    static QString FilePath();

  private:
    QString source_;
};

// One record of the file back end.
struct EventRecord {
    QDateTime time;
    QString source;
    EventType type = EventType::Success;
    std::uint16_t category = 0;
    std::uint32_t id = 0;
    QString text;
};

// The records of an event-log file, oldest first; lines that are not
// records are skipped. A missing file gives no records.
std::vector<EventRecord> ReadEventLogFile(const QString& path);

}  // namespace tly
