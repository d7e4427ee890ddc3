// TMCService: the console's service object. Starting the service creates the
// console data module (which listens, opens the repository and registers the
// console); stopping it frees the data module. A data module that cannot be
// created leaves the service stopped and writes "<display name> - <error>"
// to the event log.
#pragma once

#include "MCDMUn.h"
#include "ServiceHost.h"

#include <functional>
#include <memory>

namespace tly::console {

class TMCService : public ServiceObject {
  public:
    // `options` makes each data module; the default is this program's.
    explicit TMCService(std::function<TMCDMOptions()> options = {});

    void ServiceBeforeInstall(ServiceDescriptor& descriptor) override;
    void ServiceAfterInstall() override;
    bool ServiceStart() override;
    bool ServiceStop() override;

    // The data module while the service runs; nullptr while it is stopped.
    TMCDM* MCDM() const { return mcdm_.get(); }

  private:
    std::function<TMCDMOptions()> options_;
    std::unique_ptr<TMCDM> mcdm_;
};

}  // namespace tly::console
