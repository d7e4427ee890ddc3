/*
 * Answers every request with status 400 and raises an event when the request's target matches an
 * enabled table entry. A request passes through BeforeRequest, HandleRequest and AfterAnswer,
 * which must run in that order on one thread, because they hand the match on in a thread-local.
 * The table is held shared from the lookup until the event handler returns, so SetUrls waits for
 * matched requests to finish.
 */
#include "HTTPServerM.h"

#include "RequestHead.h"
#include "TlyError.h"
#include "tlytools.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

namespace tly::monitors {

// ---------------------------------------------------------------------------
// Shared/exclusive hold of the table that lets a waiting writer in first, so
// a stream of requests cannot hold a table replacement back for long.
// ---------------------------------------------------------------------------
class THTTPServerM::Gate {
  public:
    // A waiting writer stops new readers, so a thread that holds the gate shared must not take it
    // again: with a writer queued in between, both would wait forever. An event handler runs under
    // such a hold and so must not call Urls, SetUrls or the table lookups of its own listener.
    void LockShared() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return !writing_ && waitingWriters_ == 0; });
        ++readers_;
    }
    void UnlockShared() {
        std::lock_guard<std::mutex> guard(lock_);
        if (--readers_ == 0) {
            changed_.notify_all();
        }
    }
    void Lock() {
        std::unique_lock<std::mutex> guard(lock_);
        // Counted before the wait, which is what turns new readers away. With three readers
        // inside, a fourth has to queue; when the three have left, readers_ is 0 and the writer
        // goes in first.
        ++waitingWriters_;
        changed_.wait(guard, [this] { return !writing_ && readers_ == 0; });
        --waitingWriters_;
        writing_ = true;
    }
    void Unlock() {
        std::lock_guard<std::mutex> guard(lock_);
        writing_ = false;
        // Wakes readers and writers alike; readers go back to waiting if another writer is queued.
        changed_.notify_all();
    }

  private:
    std::mutex lock_;  // guards the three counts below
    std::condition_variable changed_;
    int readers_ = 0;
    int waitingWriters_ = 0;
    bool writing_ = false;
};

// The entry a request matched, found before the answer and raised after it;
// the table stays held (shared) for that whole span.
struct THTTPServerM::Match {
    bool active = false;   // a request of this listener is being handled
    Gate* gate = nullptr;  // held shared while set
    // A position in urls_, meaningful only while the gate is held, since SetUrls may swap the
    // table at any other time.
    int index = -1;

    // Also runs when the thread ends and gives back a hold that is still left then.
    ~Match() { Release(); }
    void Release() {
        if (gate != nullptr) {
            gate->UnlockShared();
            gate = nullptr;
        }
        index = -1;
    }
};

thread_local THTTPServerM::Match THTTPServerM::tMatch_;

namespace {

class SharedHold {
  public:
    // The unlock function is built before the lock is taken, so a failure to build it leaves
    // nothing locked. The gate must outlive this object, which keeps a reference to it.
    template <class G>
    explicit SharedHold(G& gate) : unlock_([&gate] { gate.UnlockShared(); }) {
        gate.LockShared();
    }
    ~SharedHold() { unlock_(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

  private:
    std::function<void()> unlock_;
};

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

// ---------------------------------------------------------------------------

QString HTTPMonitorParameters(std::int32_t eventMonitorId, const QString& url) {
    return QStringLiteral("<Monitor ID>=") + QString::number(eventMonitorId) +
           QStringLiteral(",<HTTP Monitor Url>=") + EscapeSpecialChars(url);
}

// The base class is initialised first, from options while it is still whole; only afterwards is it
// moved into options_.
THTTPServerM::THTTPServerM(int port, THTTPListenerOptions options, THTTPMonitorEvent onMonitor,
                           THTTPLogEvent onLog)
    : TLimitedHttpServer(options),
      port_(port),
      options_(std::move(options)),
      onMonitor_(std::move(onMonitor)),
      onLog_(std::move(onLog)),
      gate_(std::make_unique<Gate>()) {
    // Every request that gets this far is answered 400; GET, HEAD and POST
    // are matched against the table first.
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return HandleRequest(request, response);
    });
    // Whatever the library answers on its own (a malformed request, a request
    // line too long, a bad range): 400 too.
    set_post_routing_handler(
        [](const httplib::Request&, httplib::Response& response) { response.status = 400; });
}

THTTPServerM::~THTTPServerM() {
    // Connection threads use gate_, urls_ and the overrides of this class, so they must end before
    // those members are destroyed; the base destructor would be too late.
    Stop();
}

bool THTTPServerM::Start(QString& error) {
    // Port 0 is refused too: the system would pick a free port instead of the one the table
    // belongs to.
    if (port_ < 1 || port_ > 65535) {
        error = QStringLiteral("Port %1 is outside 1..65535").arg(port_);
        return false;
    }
    if (Listening()) {
        error = QStringLiteral("The listener on port %1 cannot be started").arg(port_);
        return false;
    }
    const QString address =
        options_.BindAddress.isEmpty() ? QStringLiteral("0.0.0.0") : options_.BindAddress;
    int bindError = 0;
    if (!Bind(address.toStdString(), port_, bindError)) {
        error = QStringLiteral("Could not listen on port %1 of %2: %3")
                    .arg(port_)
                    .arg(address, bindError != 0 ? ErrnoText(bindError)
                                                 : QStringLiteral("the address is not valid"));
        return false;
    }
    TLimitedHttpServer::Start();
    return true;
}

void THTTPServerM::Stop() {
    TLimitedHttpServer::Stop();
}

bool THTTPServerM::IsListening() const {
    return Listening();
}

void THTTPServerM::SetUrls(TTlyUrls urls) {
    gate_->Lock();
    // The old table moves into the parameter and is freed on return, after the gate is open again.
    urls_.swap(urls);
    gate_->Unlock();
}

TTlyUrls THTTPServerM::Urls() const {
    SharedHold hold(*gate_);
    return urls_;
}

// Returns the index of the first entry with the same text, enabled or not, or -1. The target
// "/Ping?x=1" becomes "Ping?x=1" and matches the entry "ping?X=1"; "//ping" becomes "/ping" and
// does not match "ping". The entry's own Url is not stripped. An empty target and "/" both match
// an entry whose Url is empty.
int THTTPServerM::FindUrl(const TTlyUrls& urls, const QString& target) {
    QByteArray key = target.toUtf8();
    if (!httplisten::IsValidTarget(key.toStdString()) && !key.isEmpty()) {
        return -1;  // blanks or control bytes
    }
    if (key.startsWith('/')) {
        key.remove(0, 1);  // one leading slash only
    }
    // Folds ASCII letters only; other UTF-8 bytes must be equal, so accented letters stay
    // case-sensitive.
    const auto asciiLower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (size_t i = 0; i < urls.size(); ++i) {
        const QByteArray url = urls[i].Url.toUtf8();
        if (url.size() == key.size() &&
            std::equal(key.begin(), key.end(), url.begin(),
                       [&](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int THTTPServerM::FindUrl(const QString& target) const {
    SharedHold hold(*gate_);
    return FindUrl(urls_, target);
}

bool THTTPServerM::HasSomethingToMonitor() const {
    SharedHold hold(*gate_);
    return HasSomethingToMonitor(urls_);
}

bool THTTPServerM::HasSomethingToMonitor(const TTlyUrls& urls) {
    return std::any_of(urls.begin(), urls.end(), [](const TTlyUrl& url) { return url.Enabled; });
}

httplib::Server::HandlerResponse THTTPServerM::HandleRequest(const httplib::Request& request,
                                                             httplib::Response& response) {
    response.status = 400;
    if (tMatch_.active &&
        (request.method == "GET" || request.method == "HEAD" || request.method == "POST")) {
        // The target as sent: path and query, not decoded.
        const QString target =
            QString::fromUtf8(request.target.data(), static_cast<qsizetype>(request.target.size()));
        // Locked by hand and not through SharedHold, because the hold has to outlast this function
        // until AfterAnswer. The gate is noted right after it, so that Release can find it
        // whatever happens next.
        gate_->LockShared();
        tMatch_.gate = gate_.get();
        const int index = FindUrl(urls_, target);
        if (index >= 0 && urls_[static_cast<size_t>(index)].Enabled) {
            tMatch_.index = index;  // raised after the answer, the table still held
        } else {
            // Without an enabled match the table is let go at once, so sending this answer does
            // not delay SetUrls.
            tMatch_.Release();
        }
    }
    // Handled tells httplib that the response is complete, so it does no routing of its own.
    return httplib::Server::HandlerResponse::Handled;
}

void THTTPServerM::BeforeRequest() {
    // Drops a hold left from an earlier request on this thread, which would otherwise be locked a
    // second time.
    tMatch_.Release();
    tMatch_.active = true;
}

void THTTPServerM::AfterAnswer() {
    tMatch_.active = false;
    if (tMatch_.gate != nullptr) {
        // The entry is passed by reference into urls_, so the hold may be released only after the
        // handler returns. A handler that needs the entry later must copy it.
        RaiseEvent(urls_[static_cast<size_t>(tMatch_.index)]);
    }
    tMatch_.Release();
}

void THTTPServerM::RaiseEvent(const TTlyUrl& entry) {
    if (!onMonitor_) {
        return;
    }
    // Exceptions end here as log lines that start with the entry's id, so AfterAnswer still
    // reaches its Release; a hold left behind would block SetUrls.
    try {
        onMonitor_(entry);
    } catch (const TlyError& error) {
        Log(QString::number(entry.EVENT_MONITOR_ID) + QLatin1Char(' ') + error.message());
    } catch (const std::exception& error) {
        Log(QString::number(entry.EVENT_MONITOR_ID) + QLatin1Char(' ') +
            QString::fromLocal8Bit(error.what()));
    } catch (...) {
        Log(QString::number(entry.EVENT_MONITOR_ID) + QStringLiteral(" Unknown failure"));
    }
}

void THTTPServerM::Log(const QString& text) const {
    if (!onLog_) {
        return;
    }
    try {
        onLog_(text);
    } catch (...) {
        // A log that cannot be written does not end the connection thread.
    }
}

}  // namespace tly::monitors
