// Registration of a program in the repository, shared by the services and
// the console: this computer's NODES row, the program's NODE_STATUS row
// (written at connect, stamped at shut-down, heartbeat in between), and the
// identifier generator ID_GENERATOR.
//
// Every routine runs on the caller's thread under the caller's data-module
// lock and lets database errors (DbError) and the generator's errors
// (TlyError) through unchanged.
#pragma once

#include "DbConnection.h"
#include "DbQuery.h"

#include <QString>

#include <cstdint>

namespace tly {

// Who a program is in NODE_STATUS. The row is keyed by node, application
// name and platform.
struct TApplicationRegistration {
    QString nodeName;         // the computer name
    QString applicationName;  // upper-cased application name
    QString platform;         // "Windows (32-bit)" for every program of the suite
    QString version;          // FileVersion of the program file
    QString description;      // FileDescription of the program file
    QString userName;         // the operating-system user
};

// The values of this computer's NODES row.
struct TNodeInfo {
    QString operatingSystem;  // system name, " Build: ", kernel release
    QString registeredCompany;
    QString registeredOwner;
    QString networkDomain;  // DNS domain of the host name, empty when it has none
    QString ipAddress;      // first IPv4 address of the host name, empty when none

    // Read from the system and (company, owner) from the settings hive under
    // "SOFTWARE\Microsoft\Windows NT\CurrentVersion"; nothing here throws.
    static TNodeInfo ThisComputer();
};

class TRepositoryRegistration {
  public:
    TRepositoryRegistration(DbConnection& connection, TApplicationRegistration application);

    const TApplicationRegistration& Application() const { return application_; }

    // Edits this computer's NODES row, or inserts it with creation stamps; an
    // existing row keeps its NODE_NAME. Writes the values of `node`.
    void UpdateNode(const TNodeInfo& node);
    void UpdateNode() { UpdateNode(TNodeInfo::ThisComputer()); }

    // At connect: the program's NODE_STATUS row with its identity, version,
    // description and user, LAST_HART_BEAT = STARTED = now, SHUT_DOWN null.
    // ENABLE_EXECUTION is never written.
    void UpdateApplication();

    // At shut-down: LAST_HART_BEAT = now, STARTED null, SHUT_DOWN = now.
    void UpdateApplicationDisconnect();

    // LAST_HART_BEAT = now in the program's row; inserts nothing.
    void HartBeat();

    // The next identifier of one ID_TYPE in a transaction of its own (see
    // TIdGenerator::Next), for callers that draw one now and then.
    static std::int32_t GetID(DbConnection& connection, std::int32_t idType);

  private:
    DbConnection& connection_;
    TApplicationRegistration application_;
};

// The identifier generator ID_GENERATOR on one connection, its statements
// prepared once and kept for the next draw (a reconnect prepares them again).
// Two callers, in this process or in any other program that shares the
// repository, never receive the same value.
class TIdGenerator {
  public:
    explicit TIdGenerator(DbConnection& connection);

    // The next identifier of one ID_TYPE inside the caller's transaction: one
    // atomic increment of its ID_GENERATOR row (the row stays locked until
    // the transaction ends) and the new value read back. The increment is a
    // write, so on a file repository it also takes the write lock, waiting
    // for another program's. Throws TlyError when there is no row of that
    // type or the value leaves the 32-bit range; the caller's rollback then
    // leaves the row unchanged.
    std::int32_t Draw(std::int32_t idType);
    // `count` consecutive identifiers in one increment, as Draw; returns the
    // first of them.
    std::int32_t DrawMany(std::int32_t idType, std::int32_t count);

    // Draw in a transaction of its own: committed on success, rolled back
    // (nothing changed) on failure.
    std::int32_t Next(std::int32_t idType);

  private:
    // Whether the database's UPDATE hands back the new value: one statement
    // (one round trip) instead of an update and a select.
    bool UpdateReturns() const;

    DbConnection& connection_;
    DbQuery increment_;
    DbQuery read_;
    QString dbms_;  // the database product the statements were set for
};

}  // namespace tly
