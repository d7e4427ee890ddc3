#include "HTTPMonitorDMUn.h"

#include "BlobText.h"
#include "ConnectionParameters.h"
#include "DbQuery.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QMutexLocker>

namespace tly::monitors {
namespace {

using Guard = QMutexLocker<QRecursiveMutex>;

constexpr std::int32_t kHTTPMonitorType = 383;

std::int32_t IntegerOrZero(const DbField& field) {
    return field.IsNull() ? 0 : field.AsInteger();
}

}  // namespace

THTTPListenerOptions THTTPMonitorDM::ReadListenerOptions(const SettingsReader& settings) {
    THTTPListenerOptions options;
    const QString address = settings.ReadString(kHTTPMonitorBindAddressPath).trimmed();
    if (!address.isEmpty()) {
        options.BindAddress = address;
    }
    return options;
}

THTTPMonitorDM::THTTPMonitorDM(THTTPListenerOptions options)
    : FMonitorListSQL(QStringLiteral(
          "select * from EVENT_MONITORS where EVENT_MONITOR_TYPE=:EVENT_MONITOR_TYPE and "
          "ENABLE_EXECUTION=:ENABLE_EXECUTION and COMPUTER_TO_MONITOR = :COMPUTER_TO_MONITOR "
          "order by EVENT_MONITOR_ID")),
      FListeners(
          std::move(options), [this](const TTlyUrl& entry) { HTTPServerCommandGet(entry); },
          [this](const QString& text) { TryLog(text); }) {
    // A request is answered before its event is queued: the event must not
    // be lost when the repository cannot take it at once.
    EnableHeldEvents();
}

THTTPMonitorDM::~THTTPMonitorDM() {
    // The listeners' connection threads queue through this module: they end
    // before its repository part does.
    DestroyMonitors();
}

void THTTPMonitorDM::TryLog(const QString& text) noexcept {
    try {
        LogErrorMessage(text);
    } catch (...) {
        // An unwritable debug log stops neither a refresh nor a request.
    }
}

// --- Requests --------------------------------------------------------------

void THTTPMonitorDM::HTTPServerCommandGet(const TTlyUrl& entry) {
    // The row and the count together; the count also when the object is
    // missing and nothing was queued. The client has had its answer: an
    // event that the repository cannot take now is held and queued later.
    SubmitEvent(
        {entry.EVENT_MONITOR_ID, entry.OBJECT_ID, entry.COMPUTER_NAME, entry.APPLICATION_PLATFORM,
         HTTPMonitorParameters(entry.EVENT_MONITOR_ID, entry.Url), entry.ExpectedExecutionTime});
}

// --- Refresh ---------------------------------------------------------------

std::vector<THTTPMonitorDM::TMonitorRow> THTTPMonitorDM::ReadMonitorList() {
    Guard guard(&DataModuleLock());
    DbQuery adsEVENT_MONITORS(Connection(), FMonitorListSQL);
    adsEVENT_MONITORS.SetParams({{QStringLiteral("EVENT_MONITOR_TYPE"), kHTTPMonitorType},
                                 {QStringLiteral("ENABLE_EXECUTION"), 1},
                                 {QStringLiteral("COMPUTER_TO_MONITOR"), ComputerName()}});
    Run(adsEVENT_MONITORS);
    const DbField& id = adsEVENT_MONITORS.FieldByName(QStringLiteral("EVENT_MONITOR_ID"));
    const DbField& enabled = adsEVENT_MONITORS.FieldByName(QStringLiteral("ENABLE_EXECUTION"));
    const DbField& object = adsEVENT_MONITORS.FieldByName(QStringLiteral("OBJECT_ID"));
    const DbField& connection = adsEVENT_MONITORS.FieldByName(QStringLiteral("CONNECTION_ID"));
    const DbField& computer =
        adsEVENT_MONITORS.FieldByName(QStringLiteral("COMPUTER_TO_EXECUTE_ON"));
    const DbField& platform = adsEVENT_MONITORS.FieldByName(QStringLiteral("APPLICATION_PLATFORM"));
    const DbField& expected =
        adsEVENT_MONITORS.FieldByName(QStringLiteral("EXPECTED_EXECUTION_TIME"));
    const DbField& parameters =
        adsEVENT_MONITORS.FieldByName(QStringLiteral("EVENT_MONITOR_PARAMETERS"));
    std::vector<TMonitorRow> rows;
    while (adsEVENT_MONITORS.Next()) {
        TMonitorRow row;
        row.EVENT_MONITOR_ID = id.AsInteger();
        row.Enabled = IntegerOrZero(enabled) == 1;
        row.OBJECT_ID = IntegerOrZero(object);
        row.CONNECTION_ID = IntegerOrZero(connection);
        row.COMPUTER_TO_EXECUTE_ON = computer.AsString();
        row.APPLICATION_PLATFORM = platform.AsString();
        row.EXPECTED_EXECUTION_TIME = expected.AsDateTime();
        row.EVENT_MONITOR_PARAMETERS = parameters.Value();
        rows.push_back(std::move(row));
    }
    adsEVENT_MONITORS.Close();
    return rows;
}

TTlyUrl* THTTPMonitorDM::FindEntry(std::int32_t EVENT_MONITOR_ID) {
    for (auto& [port, urls] : FMonitors) {
        for (TTlyUrl& entry : urls) {
            if (entry.EVENT_MONITOR_ID == EVENT_MONITOR_ID) {
                return &entry;
            }
        }
    }
    return nullptr;
}

std::optional<QString> THTTPMonitorDM::RowUrl(const TMonitorRow& row) {
    const QVariant& column = row.EVENT_MONITOR_PARAMETERS;
    QString text;
    if (column.typeId() == QMetaType::QByteArray) {
        text = DecompressBlobText(column.toByteArray());
    } else if (!column.isNull()) {
        text = column.toString();
    }
    const StringArray items = SplitString(text, QStringLiteral(","));
    if (items.size() < 3) {
        return std::nullopt;
    }
    return items[2];  // as stored: escaped, compared with the request as sent
}

void THTTPMonitorDM::ApplyRow(TTlyUrl& entry, const TMonitorRow& row) {
    entry.EVENT_MONITOR_ID = row.EVENT_MONITOR_ID;
    entry.Enabled = row.Enabled;
    entry.OBJECT_ID = row.OBJECT_ID;
    entry.COMPUTER_NAME = row.COMPUTER_TO_EXECUTE_ON;
    entry.APPLICATION_PLATFORM = row.APPLICATION_PLATFORM;
}

void THTTPMonitorDM::CreateMonitor(const TMonitorRow& row, QStringList& failures) {
    const QString text = GetConnection(row.CONNECTION_ID);  // a repository failure ends the refresh
    const QString id = QString::number(row.EVENT_MONITOR_ID);
    int port = 0;
    std::optional<QString> url;
    try {
        TReaderConnection connection;
        ParseConnectionParameters(text, connection);
        port = connection.Port;
        url = RowUrl(row);
    } catch (const TlyError& error) {
        TryLog(id + QLatin1Char(' ') + error.message());
        failures << id + QLatin1Char(' ') + error.message();
        return;
    }
    // A missing connection row gives port 0: never a port the system picks.
    if (port < 1 || port > 65535) {
        const QString refused = id + QStringLiteral(" Port %1 of connection %2 is outside 1..65535")
                                         .arg(port)
                                         .arg(row.CONNECTION_ID);
        TryLog(refused);
        failures << refused;
        return;
    }
    TTlyUrl entry;
    entry.Url = url.value_or(QString());
    ApplyRow(entry, row);
    entry.ExpectedExecutionTime = row.EXPECTED_EXECUTION_TIME;
    FMonitors[port].push_back(std::move(entry));
}

void THTTPMonitorDM::UpdateMonitors() {
    // 1. Every entry's Enabled from the repository.
    for (auto& [port, urls] : FMonitors) {
        for (TTlyUrl& entry : urls) {
            entry.Enabled = CheckEnabled(entry.EVENT_MONITOR_ID, entry.APPLICATION_PLATFORM);
        }
    }
    // 2. A port without an enabled entry goes, with its entries.
    std::erase_if(FMonitors, [](const auto& table) {
        return !THTTPServerM::HasSomethingToMonitor(table.second);
    });

    // 3. The monitor list, row by row.
    QStringList failures;
    for (const TMonitorRow& row : ReadMonitorList()) {
        TTlyUrl* entry = FindEntry(row.EVENT_MONITOR_ID);
        if (entry == nullptr) {
            CreateMonitor(row, failures);
            continue;
        }
        std::optional<QString> url;
        try {
            url = RowUrl(row);
        } catch (const TlyError& error) {
            // Keeps its settings until the row can be read again.
            const QString text =
                QString::number(row.EVENT_MONITOR_ID) + QLatin1Char(' ') + error.message();
            TryLog(text);
            failures << text;
            continue;
        }
        if (url) {
            entry->Url = *url;
        }
        ApplyRow(*entry, row);
    }

    // 4. The listeners follow the tables, without the data-module lock: a
    // listener that stops or changes tables waits for requests being queued.
    failures << FListeners.Update(FMonitors);
    if (!failures.isEmpty()) {
        throw TlyError(failures.join(QStringLiteral("; ")));
    }
}

void THTTPMonitorDM::DestroyMonitors() {
    FMonitors.clear();
    FListeners.Clear();
}

void THTTPMonitorDM::DataModuleDestroy() {
    DestroyMonitors();
    TDMParent::DataModuleDestroy();
}

}  // namespace tly::monitors
