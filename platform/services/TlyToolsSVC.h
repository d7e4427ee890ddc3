// Service control by computer and service name, over the service manager
// (ServiceManager.h). Only this computer is served: the computer name must be
// empty or this computer's name (ignoring case, "\\" before it allowed);
// any other name gives false or the empty result and does nothing. No
// routine throws.
#pragma once

#include "ServiceManager.h"

#include <QString>

#include <functional>

namespace tly {

// Start the service and wait until it runs. False when it already runs
// (without touching it), when the start is refused, or when the wait ends
// another way: a failed query, or no progress within the service's own wait
// hint.
bool ServiceStartAndWait(const QString& computerName, const QString& serviceName);
// Stop the service and wait until it has stopped; true for a service that is
// already stopped.
bool ServiceStopAndWait(const QString& computerName, const QString& serviceName);
bool ServiceIsRunning(const QString& computerName, const QString& serviceName);
bool ServiceExists(const QString& computerName, const QString& serviceName);
// sstUnknown when the service is missing or the computer is not served.
TTlyServiceStartType GetServiceStartType(const QString& computerName, const QString& serviceName);
// The account the service runs under; empty when missing or not served.
QString GetServiceAccount(const QString& computerName, const QString& serviceName);
// Changes only the start type; accepts auto, demand and disabled.
bool SetServiceStartType(const QString& computerName, const QString& serviceName,
                         TTlyServiceStartType startType);

// True when `computerName` names this computer.
bool IsLocalComputer(const QString& computerName);

// The wait of the start and stop routines, on a given manager: query, and
// while the state is not `target`, poll until the state changes, the check
// point advances or the wait hint has passed. Exposed for tests.
bool WaitForServiceState(ServiceManager& manager, const QString& serviceName, ServiceState target);

// Replaces the manager that the routines create (tests); an empty function
// restores ServiceManager::Create.
void SetServiceManagerFactoryForTests(std::function<std::unique_ptr<ServiceManager>()> factory);

}  // namespace tly
