// Every page of the console's route table beyond the login: the dashboard,
// the execution log pages, the schedule and statistics pages, the chart data
// and the agent control. The program registers them before the service
// runs; tests register them on their own data modules.
#pragma once

namespace tly::console {

class TPageRegistry;

void RegisterConsolePages(TPageRegistry& pages);

}  // namespace tly::console
