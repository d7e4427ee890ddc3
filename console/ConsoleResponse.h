// The answer to one console request, independent of the HTTP library.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace tly::console {

class TConsoleResponse {
  public:
    int status = 200;
    QByteArray contentType;  // empty: none sent
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // Sends bytes of a streamed body on to the client; throws
    // TClientGone when the client no longer takes them.
    using Writer = std::function<void(const QByteArray& bytes)>;
    // Writes a body piece by piece, after the status and headers went out.
    using Producer = std::function<void(const Writer& write)>;
    // When set, the body is written by it while the client reads (`body`
    // stays empty): a long page is never held whole in memory.
    Producer producer;

    // Thrown by a Writer: the client closed the connection.
    struct TClientGone {};

    void SetHeader(const QByteArray& name, const QByteArray& value);
    void AddHeader(const QByteArray& name, const QByteArray& value);
    QByteArray Header(const QByteArray& name) const;

    // 200 with the page text as UTF-8 HTML.
    void SendPage(const QString& html);
    // 200, UTF-8 HTML written by `produce` while the client reads.
    void StreamPage(Producer produce);
    // 302 to a location of the console.
    void Redirect(const QByteArray& location);
    // Status and an escaped text as UTF-8 HTML.
    void SendText(int statusCode, const QString& text);
    // The cookie "LoginName" with the attributes every console cookie
    // carries: Path=/, HttpOnly, SameSite=Strict, and Secure over TLS.
    void SetLoginCookie(const QString& value, bool secure);
    // The headers every console answer carries: no framing by other pages,
    // no guessing of content types, the referrer only to this site.
    void SetProtectionHeaders();
};

}  // namespace tly::console
