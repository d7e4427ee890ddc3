// One libcurl transfer of a watcher's check, with the settings that every
// watcher applies the same way: the connection's time-out on connecting, on
// each server response and on a stalled transfer; the server's certificate
// and host name verified, against the connection's CA file when one is set;
// the credentials set as options (never in the URL) and kept out of error
// texts; and an abort flag, looked at about once a second while the transfer
// waits, that ends the transfer early. Each transfer is bounded as a whole
// too: its answers may hold at most kMaxBodyBytes and kMaxReplyBytes, and all
// its Performs together may take at most kCheckTimeOutFactor times the
// time-out, so that a server that streams without end or trickles its answer
// holds neither a check nor its memory without bound.
#pragma once

#include "TlyTypes.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tly {

// curl_global_init, once per process, before the first handle (it is not
// thread-safe in every build); every libcurl user calls this first.
void InitCurlOnce();

// Seconds that one network operation of a watcher may wait: the connection's
// TimeOut when above 0, else 60.
int WatcherTimeOutSeconds(const TReaderConnection& connection);

// What one Perform may receive: the body (a listing, untagged responses)
// and, apart, the control-connection replies, which are short.
inline constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;
inline constexpr qsizetype kMaxReplyBytes = 1024 * 1024;
// The whole time of a transfer (all its Performs), in multiples of
// WatcherTimeOutSeconds.
inline constexpr int kCheckTimeOutFactor = 4;

// The whole time that one check's answer may take: kCheckTimeOutFactor
// times WatcherTimeOutSeconds.
int WatcherCheckTimeLimitSeconds(const TReaderConnection& connection);
// The failures of a check whose answer went over a bound, as every watcher
// reports them.
QString AnswerTooLargeText(qsizetype limitBytes);
QString AnswerOverTimeText(int limitSeconds);

// The host part of a URL: IPv6 literals in brackets.
QString UrlHost(const QString& server);

// The TLS modes of a mail server's connection record (IMAP4, POP3, SMTP):
// none, STARTTLS when the server offers it (plain text otherwise), TLS from
// the first byte, and STARTTLS that must succeed.
inline constexpr int kMailTlsNone = 0;
inline constexpr int kMailTlsWhenOffered = 1;
inline constexpr int kMailTlsImplicit = 2;
inline constexpr int kMailTlsRequired = 3;

// "<scheme>://host[:port]/" of a mail server; the secure scheme when the mode
// is TLS from the first byte. A port of 0 or less leaves the scheme's own.
QString MailServerUrl(const QString& plainScheme, const QString& secureScheme, int tlsMode,
                      const QString& server, int port);

class TCurlTransfer {
  public:
    // The connection's password is removed from every error text. When
    // `abort` becomes true, Perform gives up within about a second (curl
    // calls the progress function at least that often, also while it waits
    // for a silent server) with Aborted() true. `abort` must outlive the
    // transfer.
    TCurlTransfer(const TReaderConnection& connection, const std::atomic<bool>& abort);
    ~TCurlTransfer();
    TCurlTransfer(const TCurlTransfer&) = delete;
    TCurlTransfer& operator=(const TCurlTransfer&) = delete;

    CURL* Handle() const { return curl_; }

    // Sets the URL (without credentials), user name and password.
    void SetTarget(const QString& url, const QString& userName, const QString& password);
    // Sets a custom command (checked by the caller for control characters).
    void SetCustomRequest(const QString& command);
    // Applies a mail TLS mode: only "when offered" may fall back to plain
    // text; implicit and required TLS never do.
    void SetMailTls(int tlsMode);

    // Runs the transfer. Returns true on success; otherwise ErrorText() says
    // why, without the password. A transfer may Perform more than once (on
    // the same connection when the server keeps it); the time limit counts
    // from the first Perform.
    bool Perform();

    // The body the server sent (a listing, untagged IMAP responses).
    const QByteArray& Body() const { return body_; }
    // The control-connection lines the server sent (greeting and replies).
    const QStringList& ResponseLines() const { return responseLines_; }
    CURLcode Result() const { return result_; }
    const QString& ErrorText() const { return errorText_; }
    // True when the last Perform ended because the abort flag was set.
    bool Aborted() const { return result_ == CURLE_ABORTED_BY_CALLBACK && !overTime_; }

  private:
    static size_t WriteBody(char* data, size_t size, size_t count, void* self);
    static size_t WriteHeader(char* data, size_t size, size_t count, void* self);
    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    QString WithoutSecret(QString text) const;
    // Counts received bytes against their limit; false (and tooLarge_ set to
    // that limit) when they would go over it.
    bool TakeAnswerBytes(qsizetype& received, qsizetype limit, size_t bytes);

    const std::atomic<bool>& abort_;
    CURL* curl_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    QByteArray url_;
    QByteArray userName_;
    QByteArray password_;
    QByteArray customRequest_;
    QByteArray caFile_;
    const int timeLimitSeconds_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    qsizetype tooLarge_ = 0;  // the limit that the last Perform went over
    bool overTime_ = false;   // the last Perform ran out of the whole time
    qsizetype bodyBytes_ = 0;
    qsizetype replyBytes_ = 0;
    QByteArray body_;
    QByteArray pendingHeader_;
    QStringList responseLines_;
    CURLcode result_ = CURLE_OK;
    QString errorText_;
    QString secret_;
};

// The text of a failure caught from an event handler.
QString HandlerFailureText(const std::exception_ptr& failure);

// True when the text holds a character below 32 or DEL: such a value would
// end a protocol command early and is refused before anything is sent.
bool HasControlCharacters(const QString& text);

}  // namespace tly
