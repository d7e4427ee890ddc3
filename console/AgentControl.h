// Control of the execution agent service ("TSLYAGENT32", outside this
// system) through the service manager: its state, start and stop, its start
// type and account; and the state tokens that the agent page and the
// dashboard show, from the service manager and from the agent's own
// NODE_STATUS row.
//
//   "/manageagent.html"   the agent page
//   "/stopagent.html"     stop the agent, then the agent page
//   "/startagent.html"    start the agent, then the agent page
//   "/updateagent.html"   StartupType 1 auto, 2 demand, 3 disabled; then
//                         a redirect to "/manageagent.html"; any other
//                         value changes nothing and answers 400
#pragma once

#include "ServiceManager.h"

#include <QString>

#include <optional>

namespace tly {
class DbConnection;
}

namespace tly::console {

class TPageRegistry;
class TPageTemplate;

class TAgentControl {
  public:
    // The agent service on this computer (ComputerName()).
    TAgentControl();
    TAgentControl(QString computerName, QString serviceName);

    // "Up" when the agent service runs, else "Down".
    QString GetAgentStatus() const;
    void StartAgent() const;
    void StopAgent() const;
    TTlyServiceStartType GetAgentStartupType() const;
    void SetAgentStartupType(TTlyServiceStartType startType) const;
    QString GetAgentUser() const;

    // The agent's APPLICATION_NAME in NODE_STATUS, from its program file
    // name: "TSLYAGENT32".
    static QString AgentApplicationName();
    // "1" auto, "2" demand, "3" disabled; nothing for any other value.
    static std::optional<TTlyServiceStartType> StartTypeOfRequest(const QString& value);

    // "#agent_status_value#", "#agent_since_value#" (STARTED of the agent's
    // row while it runs, else SHUT_DOWN) and "#agent_last_hart_beat_value#".
    // Returns the status it shows.
    QString FillAgentState(TPageTemplate& page, DbConnection& adc) const;
    // The whole agent page: the state, the button, the account and the
    // start-type options.
    void FillAgentPage(TPageTemplate& page, DbConnection& adc) const;

    static void Register(TPageRegistry& pages);

  private:
    QString computerName_;
    QString serviceName_;
};

}  // namespace tly::console
