// The window in which a user signs in to a web service and grants this
// program access (the OAuth consent step). The clients hand it the address
// to show and two handlers; the browser reports each page title and each
// redirect to them until a handler answers true (done: close) or the user
// gives up. Tests put a scripted browser in its place.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <functional>

namespace tly {

class TConsentBrowser {
  public:
    struct THandlers {
        // A page's new title; true closes the window.
        std::function<bool(const QString& title)> TitleChanged;
        // An address the browser is about to load; true closes the window.
        std::function<bool(const QString& address)> BeforeRedirect;
    };

    virtual ~TConsentBrowser() = default;

    // The redirect address to put into the consent address: a browser that
    // listens for the redirect itself gives its own, others the configured one.
    virtual QString RedirectAddress(const QString& configured) { return configured; }
    // Shows `address` and returns when the window closes.
    virtual void ShowModal(const QString& address, const THandlers& handlers) = 0;
};

// Unpadded base64url text of `words` random 32-bit words from the system's
// source: the one-time `state` and PKCE verifier of a consent step.
inline QString RandomConsentText(int words) {
    QByteArray data(words * 4, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), words);
    return QString::fromLatin1(
        data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace tly
