// THTTPMonitorDM: the HTTP program's data module (monitor type 383). Each
// enabled monitor row of the program's type for this computer names a port
// (through its connection) and a URL (item 2 of its parameters); the module
// keeps one listener per port, each with the table of its monitors' URLs. A
// request for a known URL of an enabled entry queues the monitor's package
// with "<Monitor ID>=<id>,<HTTP Monitor Url>=<url escaped>" and counts it;
// every request is answered 400 and its connection closed (THTTPServerM).
// An event that the repository cannot take is held on disk and queued once
// it answers again (TDMParent::SubmitEvent).
//
// There are no polls: the worker's refresh keeps the tables in line with the
// repository. An entry remembers the port of its connection row from the
// moment it is created; a changed port is not followed while the entry
// lives. An entry whose row is no longer enabled stays, disabled (it never
// queues), until its port has no enabled entry left; that port's listener is
// then stopped and the entries go with it.
//
// Threads: the tables are the worker thread's. The listeners' connection
// threads use the data module only to queue an event, under the data-module
// lock. Listeners are started, given new tables and stopped without that lock
// held, because stopping one waits for connection threads that may be
// waiting for the lock.
#pragma once

#include "DMParentUn.h"
#include "HTTPListenerSet.h"
#include "SettingsStore.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <vector>

namespace tly::monitors {

// Where the settings narrow the local address that the listeners bind (a
// text under the settings root, such as "127.0.0.1", or "::" for all IPv4
// and IPv6 addresses). Absent or blank: all IPv4 addresses.
inline const QString kHTTPMonitorBindAddressPath = QStringLiteral("\\HTTPMonitor\\BindAddress");

class THTTPMonitorDM : public TDMParent {
  public:
    // The listeners' options with the bind address of the settings; the
    // other limits keep their defaults.
    static THTTPListenerOptions ReadListenerOptions(const SettingsReader& settings);

    // The listeners' limits; all local addresses by default.
    explicit THTTPMonitorDM(THTTPListenerOptions options = {});
    // Stops the listeners before the module's repository part ends.
    ~THTTPMonitorDM() override;

    // 1. Every entry's Enabled from CheckEnabled; 2. the table of a port
    // without an enabled entry is dropped; 3. the monitor list: a known entry
    // is rewritten from its row (not its port or expected execution time), a
    // new row gets an entry in the table of its connection's port; 4. the
    // listeners follow the tables: each port with an enabled entry listens,
    // one that cannot be opened is tried again at the next refresh and keeps
    // no other port from listening, the others are closed. A row whose
    // parameters or connection do not parse, or whose port is outside
    // 1..65535, gets no entry now: it is written to the debug log as "<id>
    // <text>" and looked at again at the next refresh. Ports that could not
    // be opened and refused rows are thrown at the end (TlyError), after all
    // the rest is done, for the worker's event log. A repository failure ends
    // the refresh (thrown); the listeners then keep their tables.
    void UpdateMonitors() override;
    // Drops every table and stops every listener (remote stop flag).
    void DestroyMonitors() override;
    // Stops the listeners, then TDMParent's part (the SHUT_DOWN stamp).
    void DataModuleDestroy() override;

    // "select * from EVENT_MONITORS where EVENT_MONITOR_TYPE=:EVENT_MONITOR_TYPE
    // and ENABLE_EXECUTION=:ENABLE_EXECUTION and COMPUTER_TO_MONITOR =
    // :COMPUTER_TO_MONITOR order by EVENT_MONITOR_ID", 383, 1 and the computer
    // name bound.
    const QString& MonitorListSQL() const { return FMonitorListSQL; }

    // Worker thread (and tests on it): the tables as the module keeps them,
    // ports whose listener could not be opened included; and the ports
    // listened on.
    const THTTPListenerTables& Monitors() const { return FMonitors; }
    std::vector<int> ListeningPorts() const { return FListeners.Ports(); }

  private:
    // The values of one monitor row that the module reads.
    struct TMonitorRow {
        std::int32_t EVENT_MONITOR_ID = 0;
        std::int32_t OBJECT_ID = 0;
        std::int32_t CONNECTION_ID = 0;
        bool Enabled = false;
        QString COMPUTER_TO_EXECUTE_ON;
        QString APPLICATION_PLATFORM;
        QDateTime EXPECTED_EXECUTION_TIME;
        QVariant EVENT_MONITOR_PARAMETERS;  // as read (compressed blob text)
    };

    std::vector<TMonitorRow> ReadMonitorList();
    TTlyUrl* FindEntry(std::int32_t EVENT_MONITOR_ID);
    // Item 2 of the row's parameters when there are at least three items;
    // throws TlyError when the column does not decompress.
    static std::optional<QString> RowUrl(const TMonitorRow& row);
    static void ApplyRow(TTlyUrl& entry, const TMonitorRow& row);
    // A new entry for the row in the table of its connection's port; a
    // refused row is logged and added to `failures`.
    void CreateMonitor(const TMonitorRow& row, QStringList& failures);
    // The listeners' event: queues the execution of one request.
    void HTTPServerCommandGet(const TTlyUrl& entry);
    // Debug log, dropping its own failure.
    void TryLog(const QString& text) noexcept;

    const QString FMonitorListSQL;
    THTTPListenerTables FMonitors;  // port -> entries; the worker thread's only
    THTTPListenerSet FListeners;
};

}  // namespace tly::monitors
