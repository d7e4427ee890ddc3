// The spreadsheet service client: turns a stored refresh token into an
// access token before every feed request, fetches feeds with it as a Bearer
// token, lists the account's spreadsheets (title, content address, key), and
// runs the consent step of an installed application (state and PKCE) in a
// consent browser, exchanging the code it reports for tokens.
//
// The client secret and tokens travel only in form bodies and headers, never
// in an address, and no error text shows them. HTTP failures raise HttpError
// (the status line) unless the token endpoint explains them; other faults
// TlyError. One call at a time: every operation holds the object's lock.
#pragma once

#include "ConsentBrowser.h"
#include "RestDMUn.h"
#include "TlyTypes.h"

namespace tly {

class TGoogleDM : public TRestDM {
  public:
    const QString& Client_ID() const { return OAuth2A.ClientID; }
    void SetClient_ID(const QString& value) { OAuth2A.ClientID = value; }
    const QString& Client_Secret() const { return OAuth2A.ClientSecret; }
    void SetClient_Secret(const QString& value);
    const QString& RefreshToken() const { return OAuth2A.RefreshToken; }
    void SetRefreshToken(const QString& value);
    const QString& AccessToken() const { return OAuth2A.AccessToken; }
    const QString& AuthCode() const { return OAuth2A.AuthCode; }

    // The consent window of GrantAccess; nullptr (the default): none, and
    // GrantAccess does nothing. Not owned.
    void SetBrowser(TConsentBrowser* browser) { FBrowser = browser; }

    // Shows the consent address in the browser; a title holding
    // "Success code=" ends it with the code exchanged for tokens.
    void GrantAccess();
    // Obtains an access token from the refresh token; an answer without one
    // raises with the provider's description (the old token stays).
    void RefreshAccessToken();
    // Refreshes the access token and returns the feed's content.
    QString GetFeed(const QString& address);
    // Three items per spreadsheet: title, content address, key.
    StringArray GetSpreadsheetList();

    // The consent address, with a new state and PKCE challenge.
    QString ConsentAddress();
    // The browser's title handler: acts on a title holding "Success code=".
    bool BrowserTitleChanged(const QString& title);

  private:
    QString TokenEndpoint() const;
    // Posts a form to the token endpoint and takes its access token (and a
    // refresh token when given).
    void RequestTokens(const std::vector<std::pair<QString, QString>>& form);

    TConsentBrowser* FBrowser = nullptr;
    QString FCodeVerifier;
};

}  // namespace tly
