// The consent window on Linux: the consent address opens in the user's own
// browser (a configured program run with the address as its one argument,
// never through a shell), and a listener on 127.0.0.1 on a port of its own
// catches the service's redirect. Only a redirect that carries the `state`
// of the shown address counts; it is reported to the handlers as the
// redirect address and as the title "Success code=<code>" (the form the
// embedded window's page title had). A redirect with an error, or none
// within the wait, ends the step without a code.
#pragma once

#include "ConsentBrowser.h"

#include <chrono>
#include <memory>

namespace tly {

class TLoopbackConsentBrowser : public TConsentBrowser {
  public:
    // `opener`: the program that opens an address in the system browser.
    explicit TLoopbackConsentBrowser(QString opener = QStringLiteral("xdg-open"),
                                     std::chrono::seconds wait = std::chrono::minutes(5));
    ~TLoopbackConsentBrowser() override;

    // "http://127.0.0.1:<port>", the listener's address (started here).
    QString RedirectAddress(const QString& configured) override;
    // Raises when the opener cannot start.
    void ShowModal(const QString& address, const THandlers& handlers) override;

  private:
    struct Listener;
    QString opener_;
    std::chrono::seconds wait_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace tly
