// The client of the BI service's API: the user's data sources, a source's
// schema and rows, the upload of a CSV file into a source, and a token from
// the service's OAuth address.
//
// Every API request is a POST to the service host, signed with the header
// "sig" (SHA-1 of the client secret followed by the permanent token, in the
// ANSI code page, lower-case hexadecimal) and the header "appid". The
// service host, OAuth and redirect addresses, app id and client secret are
// text values under the settings root (see the k...Value names), read anew
// for every operation; the configured app id and client secret win over the
// fields a caller set, which are used only when no value is configured. Every
// JSON body is built by the JSON library and every query value is encoded on
// its own; the client secret never goes into an address. HTTP failures raise
// HttpError (the status line), faults of the answers TlyError.
//
// One call at a time: every operation holds the object's own lock.
#pragma once

#include "ConsentBrowser.h"
#include "HttpClient.h"
#include "TlyTypes.h"

#include <QString>

#include <mutex>

namespace tly {

// Settings values (texts under the settings root).
inline const QString kSlemmaServiceHostValue = QStringLiteral("SlemmaServiceHost");
inline const QString kSlemmaOAuthAddressValue = QStringLiteral("SlemmaOAuthAddress");
inline const QString kSlemmaRedirectAddressValue = QStringLiteral("SlemmaRedirectAddress");
inline const QString kSlemmaAppIdValue = QStringLiteral("SlemmaAppId");
// Named so that the settings tool's listing hides it.
inline const QString kSlemmaClientSecretValue = QStringLiteral("SlemmaClientSecretPassword");

class TSlemmaRestDM {
  public:
    TSlemmaRestDM() = default;
    TSlemmaRestDM(const TSlemmaRestDM&) = delete;
    TSlemmaRestDM& operator=(const TSlemmaRestDM&) = delete;

    QString Permanent_Token;
    QString Client_Secret;
    QString App_ID;
    TTLYFieldDefs Fields;  // the fields of the last schema read
    TTrValuesA Data;       // the rows of the last source read

    void SetCAFile(const QString& file) { HTTP.SetCAFile(file); }
    void SetTimeOut(int seconds) { HTTP.SetTimeOut(seconds); }
    // Holds the module for one caller: for setting its fields and calling
    // an operation as one step.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> HoldCalls() {
        return std::unique_lock(FCallLock);
    }
    // The consent window of GetAccessToken; nullptr (the default): none, as in
    // the repository creation program. Not owned.
    void SetBrowser(TConsentBrowser* browser) { FBrowser = browser; }

    // One "name=key" entry per data source; empty for an empty answer or
    // one that is not JSON.
    StringArray GetListOfObjects();
    // Reads the schema of an entry's source into Fields; the answer text.
    QString GetSchemaInfo(const QString& entry);
    // Reads the rows of an entry's source into Data.
    void GetData(const QString& entry);
    // Uploads a CSV file into an entry's source.
    void LoadData(const QString& entry, const QString& fileName, bool append);
    // Exchanges the authorization code of the consent step (shown first when
    // a browser is set) for a token; "" when the answer holds none. Raises
    // "no authorization code" when no code was received.
    QString GetAccessToken();

    // The consent address, and the handler of the browser's redirects: a
    // redirect to the redirect address with "/?code=" gives the code.
    QString ConsentAddress();
    bool BeforeRedirect(const QString& address);
    const QString& AuthorizationCode() const { return FAuthorizationCode; }

    // The signature sent as "sig" for the current credentials.
    QString Signature() const;
    static QString SlemmaTypeName(const QString& dataType);

  private:
    void AssignCredentials();
    QList<THttpHeader> SignedHeaders(bool json);
    QByteArray SignedPost(const QString& pathAndQuery, const QByteArray& body);
    QString ServiceHost() const;

    THttpClient HTTP;
    TConsentBrowser* FBrowser = nullptr;
    QString FAuthorizationCode;
    QString FRedirectAddress;
    std::recursive_mutex FCallLock;  // one call at a time
};

}  // namespace tly
