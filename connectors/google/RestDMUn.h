// The REST client pieces that the spreadsheet client builds on: the HTTP
// client with the headers every request carries, the OAuth 2.0 values (client
// id and secret, access and refresh token, authorization code) and the
// settings values that name the endpoints. The endpoint addresses and the
// scope are text values under the settings root, read anew for each
// operation; none has a built-in value.
#pragma once

#include "HttpClient.h"

#include <QString>

#include <mutex>

namespace tly {

inline const QString kGoogleAuthorizationEndpointValue =
    QStringLiteral("GoogleAuthorizationEndpoint");
// The version 3 token endpoint: refreshes and code exchanges go there.
inline const QString kGoogleTokenEndpointValue = QStringLiteral("GoogleTokenEndpoint");
inline const QString kGoogleScopeValue = QStringLiteral("GoogleScope");
// Scheme and host of the feeds ("https://host"): the spreadsheet feed and
// the worksheets-feed prefix are paths on it.
inline const QString kGoogleFeedHostValue = QStringLiteral("GoogleFeedHost");

class TRestDM {
  public:
    // The authenticator's values.
    struct TOAuth2 {
        QString ClientID;
        QString ClientSecret;
        QString AccessToken;
        QString RefreshToken;
        QString AuthCode;
        // The out-of-band redirect, unless a consent browser gives its own.
        QString RedirectionEndpoint = QStringLiteral("urn:ietf:wg:oauth:2.0:oob");
    };

    TRestDM() = default;
    virtual ~TRestDM() = default;
    TRestDM(const TRestDM&) = delete;
    TRestDM& operator=(const TRestDM&) = delete;

    void SetCAFile(const QString& file) { RC.SetCAFile(file); }
    void SetTimeOut(int seconds) { RC.SetTimeOut(seconds); }
    // Holds the module for one caller: for setting its values and calling
    // an operation as one step.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> HoldCalls() {
        return std::unique_lock(FCallLock);
    }

  protected:
    // The client's headers, and the Bearer token when there is one.
    QList<THttpHeader> RequestHeaders() const;

    TOAuth2 OAuth2A;
    THttpClient RC;
    std::recursive_mutex FCallLock;  // one call at a time
};

}  // namespace tly
