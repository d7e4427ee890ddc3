// The two process-wide web data modules, GoogleDM and SlemmaRestDM. A
// program's main creates them with StartWebModules (nothing is created in
// static initialisation) and they are freed when the returned guard ends, at
// exit. Each module serialises its own calls.
#pragma once

#include "GoogleRestDMUn.h"
#include "SlemmaRestDMUn.h"

#include <memory>

namespace tly {

class TWebModules {
  public:
    TWebModules();
    ~TWebModules();
    TWebModules(const TWebModules&) = delete;
    TWebModules& operator=(const TWebModules&) = delete;
};

// Creates both modules; raises when they already exist.
[[nodiscard]] std::unique_ptr<TWebModules> StartWebModules();

// The running modules; raise "The web modules are not started" before
// StartWebModules or after the guard ended.
TGoogleDM& GoogleDM();
TSlemmaRestDM& SlemmaRestDM();

}  // namespace tly
