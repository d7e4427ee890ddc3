// The registration of a program in the repository: its computer's NODES row,
// its own NODE_STATUS row (keyed by the computer name, the upper-cased
// application name and the platform "Windows (32-bit)") and the heartbeat.
// The monitor services and the console register themselves this way. Every
// value reaches the database as a bound parameter. The caller holds its data
// module's lock around each call.
#pragma once

#include "DbConnection.h"
#include "NodeIdentity.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace tly {

class TNodeRegistration {
  public:
    explicit TNodeRegistration(DbConnection& connection);

    // Edits this computer's NODES row, or inserts it (creation stamps): an
    // existing row keeps its NODE_NAME; OPERATING_SYSTEM, REGISTERED_COMPANY,
    // REGISTERED_OWNER, NETWORK_DOMAIN and IP_ADDRESS are rewritten from
    // `IdentityReader` and the change stamps set.
    void UpdateNode();
    // Edits or inserts this program's NODE_STATUS row at connect: the three
    // key columns, APPLICATION_VERSION and APPLICATION_DESCRIPTION (the
    // program file's "FileVersion" and "FileDescription"), USER_NAME,
    // LAST_HART_BEAT = STARTED = now, SHUT_DOWN NULL. ENABLE_EXECUTION is
    // left to the row (the schema's default for a new row).
    void UpdateApplication();
    // The same row at shutdown: LAST_HART_BEAT = SHUT_DOWN = now, STARTED
    // NULL.
    void UpdateApplicationDisconnect();
    // LAST_HART_BEAT = now on this program's row; nothing else changes.
    void HartBeat();

    // The parameters that select this program's NODE_STATUS row.
    static DbParams NodeStatusKey();

    // Where UpdateNode takes the computer's description (tests replace it).
    std::function<TNodeIdentity()> IdentityReader = ReadNodeIdentity;

  private:
    // The NODE_STATUS row at connect (true) or at shutdown (false).
    void WriteApplication(bool connecting);

    DbConnection& adc;
};

}  // namespace tly
