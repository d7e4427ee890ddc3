/*
 * Gathers what the system tells about this computer, writes it with the program's state into the
 * registration tables, and draws identifiers from a counter table. The dataset routines share one
 * path: OpenRegistrationRow selects the row by its key and puts it into edit mode, the caller sets
 * the fields, and Post writes them. The heartbeat is a plain update instead. TIdGenerator keeps
 * its two statements between draws and relies on an open transaction, which Next supplies itself
 * and Draw and DrawMany expect from their caller.
 */
#include "RepositoryRegistration.h"

#include "Clock.h"
#include "DataSetHelpers.h"
#include "DbDataSet.h"
#include "DbQuery.h"
#include "SettingsStore.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QFile>
#include <QTextStream>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <limits>

namespace tly {
namespace {

const QString kCurrentVersionKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");

// Column widths of NODES: longer values are cut rather than refused.
constexpr int kTextColumnWidth = 255;
// The longest dotted IPv4 text has 15 characters, so an address is never cut at this width.
constexpr int kIpAddressWidth = 30;

// Returns an empty text when the file cannot be opened or has no such line; ThisComputer then
// falls back to the system name from uname.
QString OsReleaseName() {
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1String("PRETTY_NAME="))) {
            // The key with its "=" is 12 characters long. A rest of "Linux 1" in double quotes has
            // 9 characters, and mid(1, 7) leaves the 7 between the quotes.
            QString value = line.mid(12).trimmed();
            if (value.size() >= 2 &&
                (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\'')))) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

QString HostName() {
    char name[256] = {0};
    // One byte less than the buffer is offered, so the last byte stays zero and the name is
    // terminated even when gethostname cuts it.
    if (::gethostname(name, sizeof(name) - 1) != 0) {
        return {};
    }
    return QString::fromLocal8Bit(name);
}

void ReadHostAddress(const QString& host, TNodeInfo& info) {
    if (host.isEmpty()) {
        return;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. Without
    // AI_CANONNAME the resolver would return no canonical name, and the domain is cut from that
    // name.
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.toLocal8Bit().constData(), nullptr, &hints, &result) != 0) {
        return;
    }
    if (result != nullptr) {
        const QString canonical =
            result->ai_canonname ? QString::fromLocal8Bit(result->ai_canonname) : QString();
        const qsizetype dot = canonical.indexOf(QLatin1Char('.'));
        // For "pc1.example.org" the dot is at 3 and the domain becomes "example.org". A name
        // without a dot gives -1 and leaves the domain empty.
        if (dot > 0) {
            info.networkDomain = canonical.mid(dot + 1).left(kTextColumnWidth);
        }
        char text[INET_ADDRSTRLEN] = {0};
        const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
            info.ipAddress = QString::fromLatin1(text).left(kIpAddressWidth);
        }
    }
    ::freeaddrinfo(result);
}

// Opens the dataset of one row with the audit handlers of the registration
// datasets: creation stamps for a new row, change stamps before each post,
// rows located by their key only.
void OpenRegistrationRow(DbDataSet& dataSet, const QString& sql, const DbParams& params) {
    dataSet.SetSQL(sql);
    dataSet.SetParams(params);
    dataSet.SetMaxRecords(1);
    // The handlers must be set before Open: AfterOpen belongs to the opening itself, and
    // OnNewRecord has to be in place when Edit inserts a missing row.
    dataSet.OnNewRecord = [](DbDataSet& d) { SetCreatedFields(d); };
    dataSet.BeforePost = [](DbDataSet& d) { SetChangedFields(d); };
    dataSet.AfterOpen = [](DbDataSet& d) { SetADOUpdateOptions(d); };
    dataSet.Open();
    dataSet.First();
    dataSet.Edit();  // inserts a row when there is none
}

}  // namespace

TNodeInfo TNodeInfo::ThisComputer() {
    TNodeInfo info;
    utsname system{};
    QString release;
    QString name = OsReleaseName();
    if (::uname(&system) == 0) {
        release = QString::fromLocal8Bit(system.release);
        if (name.isEmpty()) {
            name = QString::fromLocal8Bit(system.sysname);
        }
    }
    // When uname fails the release is empty, and the text simply ends after " Build: ".
    info.operatingSystem = (name + QStringLiteral(" Build: ") + release).left(kTextColumnWidth);
    try {
        SettingsStore store(SettingsHive::DefaultPath(), kCurrentVersionKey);
        const SettingsStore::Snapshot settings = store.Read();
        info.registeredCompany =
            settings->ReadString(QStringLiteral("\\RegisteredOrganization")).left(kTextColumnWidth);
        info.registeredOwner =
            settings->ReadString(QStringLiteral("\\RegisteredOwner")).left(kTextColumnWidth);
    } catch (const TlyError&) {
        // An unreadable hive leaves both values empty, as absent values do.
    }
    // Fills domain and address independently of each other; whichever cannot be found keeps its
    // empty default.
    ReadHostAddress(HostName(), info);
    return info;
}

TRepositoryRegistration::TRepositoryRegistration(DbConnection& connection,
                                                 TApplicationRegistration application)
    : connection_(connection), application_(std::move(application)) {}

void TRepositoryRegistration::UpdateNode(const TNodeInfo& node) {
    DbDataSet nodes(connection_);
    OpenRegistrationRow(nodes, NodesSelectSQL(),
                        {{QStringLiteral("NODE_NAME"), application_.nodeName}});
    DbField& name = nodes.FieldByName(QStringLiteral("NODE_NAME"));
    // A row that Edit has just inserted has no name yet. In an existing row the key is left
    // untouched, and only the descriptive values are written.
    if (name.AsString().isEmpty()) {
        name.SetValue(application_.nodeName);
    }
    nodes.FieldByName(QStringLiteral("OPERATING_SYSTEM")).SetValue(node.operatingSystem);
    nodes.FieldByName(QStringLiteral("REGISTERED_COMPANY")).SetValue(node.registeredCompany);
    nodes.FieldByName(QStringLiteral("REGISTERED_OWNER")).SetValue(node.registeredOwner);
    nodes.FieldByName(QStringLiteral("NETWORK_DOMAIN")).SetValue(node.networkDomain);
    nodes.FieldByName(QStringLiteral("IP_ADDRESS")).SetValue(node.ipAddress);
    nodes.Post();
    nodes.Close();
}

void TRepositoryRegistration::UpdateApplication() {
    DbDataSet status(connection_);
    OpenRegistrationRow(status, NodeStatusSelectSQL(),
                        {{QStringLiteral("NODE_NAME"), application_.nodeName},
                         {QStringLiteral("APPLICATION_NAME"), application_.applicationName},
                         {QStringLiteral("APPLICATION_PLATFORM"), application_.platform}});
    // Read once, so that the heartbeat and the start time of one registration are exactly equal.
    const QDateTime now = Now();
    // The key fields are written without a test because the row may be new; for an existing row
    // they repeat the values it was selected by.
    status.FieldByName(QStringLiteral("NODE_NAME")).SetValue(application_.nodeName);
    status.FieldByName(QStringLiteral("APPLICATION_NAME")).SetValue(application_.applicationName);
    status.FieldByName(QStringLiteral("APPLICATION_PLATFORM")).SetValue(application_.platform);
    status.FieldByName(QStringLiteral("APPLICATION_VERSION")).SetValue(application_.version);
    status.FieldByName(QStringLiteral("APPLICATION_DESCRIPTION"))
        .SetValue(application_.description);
    status.FieldByName(QStringLiteral("USER_NAME")).SetValue(application_.userName);
    status.FieldByName(QStringLiteral("LAST_HART_BEAT")).SetValue(now);
    status.FieldByName(QStringLiteral("STARTED")).SetValue(now);
    // Clears the stamp that UpdateApplicationDisconnect left at the previous shut-down, so a row
    // with STARTED set and SHUT_DOWN null stands for a registered, running program.
    status.FieldByName(QStringLiteral("SHUT_DOWN")).SetValue(DbNull(DbFieldType::DateTime));
    status.Post();
    status.Close();
}

// Mirrors UpdateApplication with the two times exchanged. Version, description and user are not
// written, so an existing row keeps those of the last connect. A missing row is inserted here too,
// with its key and times.
void TRepositoryRegistration::UpdateApplicationDisconnect() {
    DbDataSet status(connection_);
    OpenRegistrationRow(status, NodeStatusSelectSQL(),
                        {{QStringLiteral("NODE_NAME"), application_.nodeName},
                         {QStringLiteral("APPLICATION_NAME"), application_.applicationName},
                         {QStringLiteral("APPLICATION_PLATFORM"), application_.platform}});
    const QDateTime now = Now();
    status.FieldByName(QStringLiteral("NODE_NAME")).SetValue(application_.nodeName);
    status.FieldByName(QStringLiteral("APPLICATION_NAME")).SetValue(application_.applicationName);
    status.FieldByName(QStringLiteral("APPLICATION_PLATFORM")).SetValue(application_.platform);
    status.FieldByName(QStringLiteral("LAST_HART_BEAT")).SetValue(now);
    status.FieldByName(QStringLiteral("STARTED")).SetValue(DbNull(DbFieldType::DateTime));
    status.FieldByName(QStringLiteral("SHUT_DOWN")).SetValue(now);
    status.Post();
    status.Close();
}

void TRepositoryRegistration::HartBeat() {
    // Goes past the dataset, so the change stamps set before a post are not applied by a
    // heartbeat, and no row has to be fetched first.
    connection_.Execute(QStringLiteral("update NODE_STATUS \n"
                                       "set  LAST_HART_BEAT        = :LAST_HART_BEAT\n"
                                       "where NODE_NAME            = :NODE_NAME     and\n"
                                       "      APPLICATION_NAME     = :APPLICATION_NAME  and\n"
                                       "      APPLICATION_PLATFORM = :APPLICATION_PLATFORM  "),
                        {{QStringLiteral("LAST_HART_BEAT"), Now()},
                         {QStringLiteral("NODE_NAME"), application_.nodeName},
                         {QStringLiteral("APPLICATION_NAME"), application_.applicationName},
                         {QStringLiteral("APPLICATION_PLATFORM"), application_.platform}});
}

std::int32_t TRepositoryRegistration::GetID(DbConnection& connection, std::int32_t idType) {
    // The generator lives for this one call, so its statements are set up anew each time; a caller
    // drawing many identifiers should keep a TIdGenerator.
    return TIdGenerator(connection).Next(idType);
}

TIdGenerator::TIdGenerator(DbConnection& connection)
    : connection_(connection), increment_(connection), read_(connection) {}

// Depends on dbms_, which DrawMany refreshes before it asks.
bool TIdGenerator::UpdateReturns() const {
    // (The SQLite driver runs an UPDATE ... RETURNING but hands back no rows.)
    return dbms_.compare(QStringLiteral("PostgreSQL"), Qt::CaseInsensitive) == 0;
}

std::int32_t TIdGenerator::Draw(std::int32_t idType) {
    return DrawMany(idType, 1);
}

// Raises the counter by `count` first and then works back from the new value to the start of the
// block. The update comes before the read because its row lock keeps other callers out until the
// transaction ends; reading first would let two callers see the same value.
std::int32_t TIdGenerator::DrawMany(std::int32_t idType, std::int32_t count) {
    if (count < 1) {
        throw TlyError(QStringLiteral("Cannot draw %1 identifiers").arg(count));
    }
    // True on the first draw and when the connection now reports another database product. dbms_
    // must be assigned before UpdateReturns is called, since that decides whether the update gets
    // its "returning" clause.
    if (increment_.SQL().isEmpty() || dbms_ != connection_.DbmsName()) {
        dbms_ = connection_.DbmsName();
        const QString update =
            QStringLiteral("update ID_GENERATOR set ID = ID + :COUNT where ID_TYPE = :ID_TYPE");
        increment_.SetSQL(UpdateReturns() ? update + QStringLiteral(" returning ID") : update);
        read_.SetSQL(QStringLiteral("select ID from ID_GENERATOR where ID_TYPE = :ID_TYPE"));
    }
    const bool returns = UpdateReturns();
    increment_.SetParam(QStringLiteral("COUNT"), count);
    increment_.SetParam(QStringLiteral("ID_TYPE"), idType);
    increment_.Execute();
    // With "returning" the new value is a row of the update itself; otherwise the select fetches
    // it within the same transaction.
    DbQuery& result = returns ? increment_ : read_;
    if (!returns) {
        // Without "returning", a missing row shows as an update that touched nothing; with it, as
        // an empty result, caught after Next below.
        if (increment_.RowsAffected() == 0) {
            throw TlyError(QStringLiteral("ID_GENERATOR has no row of ID_TYPE %1").arg(idType));
        }
        read_.SetParam(QStringLiteral("ID_TYPE"), idType);
        read_.Execute();
    }
    const bool found = result.Next();
    const qint64 id = found ? result.FieldByName(QStringLiteral("ID")).AsLargeInt() : 0;
    // The value is already copied, and closing before the checks leaves the kept statement without
    // an open result whichever way the draw ends.
    result.Close();
    if (!found) {
        throw TlyError(QStringLiteral("ID_GENERATOR has no row of ID_TYPE %1").arg(idType));
    }
    // The stored ID is the last one handed out: with ID 100 and a count of 5 the update gives 105,
    // first is 101, and the caller owns 101 to 105.
    const qint64 first = id - count + 1;
    // Computed in 64 bits so the limits can be tested before narrowing. The counter has already
    // been raised at this point, so the caller must roll back to undo it.
    if (id > std::numeric_limits<std::int32_t>::max() ||
        first < std::numeric_limits<std::int32_t>::min()) {
        throw TlyError(QStringLiteral("The next identifier of ID_TYPE %1 (%2) is out of range")
                           .arg(idType)
                           .arg(id));
    }
    return static_cast<std::int32_t>(first);
}

std::int32_t TIdGenerator::Next(std::int32_t idType) {
    connection_.BeginTrans();
    try {
        const std::int32_t id = Draw(idType);
        connection_.CommitTrans();
        return id;
    } catch (...) {
        // A failure can have ended the transaction already, so it is rolled back only while still
        // open; the original error is then passed on.
        if (connection_.InTransaction()) {
            connection_.RollbackTrans();
        }
        throw;
    }
}

}  // namespace tly
