/*
 * Runs the web console: it reads the settings, opens the listener and connects to the repository,
 * trying again on a thread of its own if that fails. Requests enter at IdHTTPServerCommandGet,
 * which turns exceptions into short answers, and pass through Answer, which checks readiness,
 * login and, for paths that change state, origin and form token before a handler runs. Pages work
 * on a pool connection that adc() finds through a thread-local pointer, while registration and
 * heartbeat are guarded by lock_. Requests that arrive during a connection attempt wait on
 * startupMutex_ until ready_ is decided.
 */
#include "MCDMUn.h"

#include "Clock.h"
#include "ConsoleConnectionString.h"
#include "ConsoleRequest.h"
#include "ConsoleResponse.h"
#include "DbError.h"
#include "DbQuery.h"
#include "EventLog.h"
#include "OracleClient.h"
#include "PlatformTexts.h"
#include "SettingsReaders.h"
#include "SettingsStore.h"
#include "TlyError.h"
#include "VersionInfo.h"
#include "odbc/ConnectionStringText.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>

namespace tly::console {
namespace {

// These paths are compared exactly, case included: "/Login.html" is not the login page and is
// redirected like any other path when no login exists.
const QString kLoginPath = QStringLiteral("/login.html");
const QString kLogoPath = QStringLiteral("/images/logo.png");
const QString kIndexPath = QStringLiteral("/index.html");
const QString kLogoutPath = QStringLiteral("/logout.html");
const QString kChangePasswordPath = QStringLiteral("/changepassword.html");

Q_LOGGING_CATEGORY(lcConsole, "tessaly.console")

const QString kAliveProbeSql = QStringLiteral("select * from  ID_GENERATOR WHERE 1=2");

// The pool connection of the page that this thread is answering.
thread_local DbConnection* tPageConnection = nullptr;

// Sets the thread's page connection for one block and clears it on the way out, also when the page
// throws. The end sets null and not the former value, so scopes must not be nested on one thread.
class PageConnectionScope {
  public:
    explicit PageConnectionScope(DbConnection& connection) { tPageConnection = &connection; }
    ~PageConnectionScope() { tPageConnection = nullptr; }
    PageConnectionScope(const PageConnectionScope&) = delete;
    PageConnectionScope& operator=(const PageConnectionScope&) = delete;
};

}  // namespace

// The base is built before the members, so options is still whole when its application is read.
// The throttle then takes its policy from options_, because the parameter has been moved from by
// that time.
TMCDM::TMCDM(TMCDMOptions options)
    : TMDMParent(options.application ? *options.application : TMDMParent::ThisProgram()),
      options_(std::move(options)),
      throttle_(options_.throttle),
      audit_(std::make_unique<TConsoleAudit>(Application().applicationName)) {
    programFolder_ = options_.programFolder.isEmpty() ? ProgramFolder() : options_.programFolder;
    StartUp();
}

// Shuts down in the order of use: first the retry thread, which may be opening adc_, then the
// listener, whose requests use the pool and the logins, and last the registration in the
// repository. The join waits for a connection attempt that is already running.
TMCDM::~TMCDM() {
    {
        const std::lock_guard stop(retryMutex_);
        // Set under the mutex so that the retry thread cannot miss it between testing the flag and
        // going to sleep.
        retryStop_ = true;
    }
    retryChanged_.notify_all();
    if (retry_.joinable()) {
        retry_.join();
    }
    if (server_) {
        server_->Stop();
    }
    if (server_) {  // it started listening, and said so
        audit_->WriteAlways(EventType::Information,
                            QStringLiteral("The management console stopped"));
    }
    const QMutexLocker lock(&lock_);
    // False when the repository was never reached, and then there is no registration to end.
    if (adc_.Connected()) {
        try {
            UpdateApplicationDisconnect();
        } catch (const std::exception&) {
            // The repository is gone; nothing is left to stamp.
        }
    }
}

// Code called from a page gets the connection of its own thread, so that pages answered at the
// same time do not share one. Outside a PageConnectionScope the result is adc_.
DbConnection& TMCDM::adc() {
    return tPageConnection != nullptr ? *tPageConnection : adc_;
}

// Brings the console up in steps that build on each other. A bad port file or a listener that
// cannot start throws out of the constructor; a repository that cannot be reached does not, and
// leaves the console answering 503 while it retries.
void TMCDM::StartUp() {
    // The pool can be made before the connection string is known, because the opening function
    // reads FConnectionString and dataAccessOptions_ only when it is called.
    pool_ = std::make_unique<TRepositoryPool>(
        options_.listenerThreads,
        [this](DbConnection& connection) {
            connection.Open(FConnectionString, dataAccessOptions_);
        },
        [](DbConnection& connection) {
            try {
                // The probe's condition is never true, so it fetches no rows; that the statement
                // runs at all shows that the connection still works.
                connection.ExecuteDirect(kAliveProbeSql);
                return true;
            } catch (const TlyError&) {
                return false;
            }
        });
    // 1. Paths.
    FHTMLDir = programFolder_ + QStringLiteral("/HTML");
    FPortFile = programFolder_ + QStringLiteral("/Settings/port.ini");
    FPasswordFile = programFolder_ + QStringLiteral("/Settings/password.ini");
    FDataDir = programFolder_ + QStringLiteral("/data/");
    credentials_ =
        std::make_unique<TConsoleCredentials>(programFolder_ + QStringLiteral("/Settings"));
    staticFiles_ = std::make_unique<TStaticFiles>(FHTMLDir);

    // 2. Settings.
    adc_.Close();
    const SettingsStore store(SettingsHive::DefaultPath(), SettingsRoot());
    const SettingsStore::Snapshot settings = store.Read();
    const RepositoryConnectionSettings repository = ReadRepositoryConnection(*settings);
    FUseOracleOLEDB = repository.UseOracleOLEDB;
    ParallelExecution = ReadParallelExecution(*settings);
    dataAccessOptions_ = ReadDataAccessOptions(*settings);
    dataAccessOptions_.planEachExecution = true;  // pages read ranges of dates
    int idleMinutes = settings->ReadInteger(
        kLoginIdleMinutesPath, static_cast<int>(TLoginTable::kDefaultIdleTime.count()));
    // A setting of 0 or less would end logins at once, so it is replaced by the default; the
    // lifetime below is treated the same way.
    if (idleMinutes < 1) {
        idleMinutes = static_cast<int>(TLoginTable::kDefaultIdleTime.count());
    }
    int lifetimeMinutes = settings->ReadInteger(
        kLoginLifetimeMinutesPath, static_cast<int>(TLoginTable::kDefaultLifetime.count()));
    if (lifetimeMinutes < 1) {
        lifetimeMinutes = static_cast<int>(TLoginTable::kDefaultLifetime.count());
    }
    logins_ = std::make_unique<TLoginTable>(std::chrono::minutes(idleMinutes),
                                            std::chrono::minutes(lifetimeMinutes));
    // Only the value 1 turns this on; any other number leaves it off.
    secureCookie_ = settings->ReadInteger(kReachedThroughTlsPath, 0) == 1;

    // 3. Connection string and repository type.
    const TConsoleConnection connection = BuildConsoleConnection(repository);
    FConnectionString = connection.connectionString;
    // May be empty, in which case ConnectRepository finds the type by probing once it is
    // connected.
    FRepositoryType = connection.repositoryType;

    // 4. Port.
    const int port = GetPort();

    // 5. The listener. Requests wait while the repository steps run and are
    // answered "503" until they have succeeded.
    std::unique_lock startup(startupMutex_);
    httplisten::TListenerLimits limits =
        TConsoleHttpServer::DefaultLimits(options_.listenerThreads);
    // A page whose statement hangs (a repository server that no longer
    // answers, which the driver's cancel cannot reach) ends with an error
    // soon after the statement time-out would have ended it.
    const int queryTimeout = dataAccessOptions_.queryTimeoutSeconds > 0
                                 ? dataAccessOptions_.queryTimeoutSeconds
                                 : kDefaultQueryTimeoutSeconds;
    // The margin lets the statement's own time-out end the page first, with its own error; this
    // limit is for statements that do not end by themselves.
    limits.AnswerTimeout = std::chrono::seconds(queryTimeout) + kAnswerMargin;
    limits.AnswerTimeoutText = kRepositoryTimeoutText.arg(queryTimeout).toStdString();
    server_ = std::make_unique<TConsoleHttpServer>(
        [this](const TConsoleRequest& request, TConsoleResponse& response) {
            IdHTTPServerCommandGet(request, response);
        },
        limits);
    try {
        // startupMutex_ is already held, so a request that comes in as soon as the port is open
        // waits in Answer instead of being refused while the repository is still being connected.
        server_->Start(port);
    } catch (...) {
        // Requests waiting for the start-up answer "not running" and end;
        // the listener stops once they have.
        startup.unlock();
        server_->Stop();
        throw;
    }
    audit_->WriteAlways(
        EventType::Information,
        QStringLiteral("The management console started, listening on port %1").arg(port));

    // 6 to 8: the repository, tried again in the background while it
    // cannot be reached.
    if (!ConnectRepository()) {
        // Released before the thread starts: the waiting requests can now be answered with 503,
        // and RetryRepository takes the mutex itself for its attempts.
        startup.unlock();
        retry_ = std::thread([this] { RetryRepository(); });
    }
}

// Makes one attempt, with startupMutex_ held by the caller. Either all steps succeed and ready_ is
// set, or adc_ is closed again and the next attempt starts from the beginning. Failures are
// returned as false and not thrown, so the caller decides about retrying.
bool TMCDM::ConnectRepository() {
    QMutexLocker lock(&lock_);
    try {
        adc_.Open(FConnectionString, dataAccessOptions_);
        UpdateNode();
        UpdateApplication();
        // HartBeat locks lock_ again on this thread, which works only as long as lock_ is a
        // recursive mutex.
        HartBeat();
        // Counts as the first beat, so that the next request does not send another one right away.
        lastBeatMs_ = Now().toMSecsSinceEpoch();
        if (FRepositoryType.isEmpty()) {
            FRepositoryType = GetRepositoryType();
        }
        // Set last, because Answer lets requests through without any lock as soon as it sees this
        // flag.
        ready_ = true;
    } catch (const std::exception& error) {
        adc_.Close();
        const auto* own = dynamic_cast<const TlyError*>(&error);
        const QString message = own ? own->message() : QString::fromLocal8Bit(error.what());
        const QDateTime now = Now();
        // The first failure, a new message, or a reminder.
        if (message != reportedFailure_ || !reportedAt_.isValid() ||
            reportedAt_.secsTo(now) >= std::chrono::seconds(kRepositoryReminder).count()) {
            Report(QStringLiteral("The repository cannot be reached; the console answers "
                                  "\"503\" and tries again: ") +
                       message,
                   EventType::Warning);
            reportedFailure_ = message;
            reportedAt_ = now;
        }
        return false;
    }
    // Valid only if a failure was reported before, so a start that succeeds at the first attempt
    // reports nothing here.
    if (reportedAt_.isValid()) {
        Report(QStringLiteral("The repository is reached again; the console answers requests"),
               EventType::Information);
        reportedFailure_.clear();
        reportedAt_ = QDateTime();
    }
    return true;
}

// Tries once per interval, the first time after one full interval, since StartUp has just failed.
// The wait returns true only when the destructor sets retryStop_, which ends the loop. The thread
// also ends after the first success; later losses of the connection are handled by BeatIfDue and
// the pool.
void TMCDM::RetryRepository() {
    std::unique_lock stop(retryMutex_);
    while (!retryChanged_.wait_for(stop, options_.repositoryRetryInterval,
                                   [this] { return retryStop_; })) {
        // Not held during the attempt, so that the destructor can set its flag without waiting for
        // a slow connection.
        stop.unlock();
        bool connected = false;
        {
            // Requests that arrive during the attempt wait for its outcome and may be answered
            // normally if it succeeds.
            const std::lock_guard startup(startupMutex_);
            connected = ConnectRepository();
        }
        stop.lock();
        if (connected) {
            return;
        }
    }
}

void TMCDM::Report(const QString& text, EventType type) {
    if (options_.report) {
        options_.report(text, type);
    }
}

// Accepts one to five digits and nothing else: "8080" gives 8080, while "8080" followed by a line
// break, "+80" and an empty file are refused. "70000" passes the digit test and fails the range.
// The length limit also keeps toInt from overflowing.
int TMCDM::ParsePort(const QByteArray& text, const QString& fileName) {
    bool digits = !text.isEmpty() && text.size() <= 5;
    for (const char c : text) {
        digits = digits && c >= '0' && c <= '9';
    }
    const int port = digits ? text.toInt() : 0;
    if (port < 1 || port > 65535) {
        throw TlyError(QStringLiteral("The port file \"%1\" must hold a port number from 1 to "
                                      "65535 in decimal digits and nothing else")
                           .arg(fileName));
    }
    return port;
}

int TMCDM::GetPort() const {
    QFile file(FPortFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TlyError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(FPortFile, file.errorString()));
    }
    return ParsePort(file.readAll(), FPortFile);
}

void TMCDM::HartBeat() {
    const QMutexLocker lock(&lock_);
    Registration().HartBeat();
}

// Asks whether the connected server accepts a statement. Any TlyError counts as no, whatever its
// cause, so an answer of false does not prove that the server is of another type.
bool TMCDM::Probe(const QString& sql) {
    const QMutexLocker lock(&lock_);
    try {
        // A failed probe can leave a transaction open, and PostgreSQL then rejects further
        // statements until a rollback, which would make the following probes fail as well.
        if (adc_.InTransaction()) {
            adc_.RollbackTrans();
        }
        DbQuery adsGetData(adc_, sql);
        adsGetData.Execute();
        adsGetData.Close();
        return true;
    } catch (const TlyError&) {
        return false;
    }
}

bool TMCDM::IsRepositoryTypeMySQL() {
    // Only a MySQL server has this table among the repository databases.
    return Probe(QStringLiteral("select count(*) as rec_count from information_schema.ENGINES"));
}

bool TMCDM::IsRepositoryTypePostgreSQL() {
    return Probe(QStringLiteral("select count(*) as rec_count from pg_catalog.pg_tables"));
}

bool TMCDM::IsRepositoryTypeInterbase() {
    return Probe(QStringLiteral("select count(*) as rec_count from rdb$relations"));
}

bool TMCDM::IsRepositoryTypeMSAccess() {
    return Probe(QStringLiteral("select count(*) as rec_count from MsysObjects"));
}

bool TMCDM::IsRepositoryTypeOracle() {
    return Probe(QStringLiteral("select count(*) as rec_count from dual"));
}

bool TMCDM::IsRepositoryTypeMSSqlServer() {
    return Probe(QStringLiteral("select count(*) as rec_count from sysfiles"));
}

// The first probe that succeeds decides, so the order matters: MySQL also accepts a select from
// dual and has to be asked before Oracle.
QString TMCDM::GetRepositoryType() {
    if (IsRepositoryTypeMySQL()) {
        return QStringLiteral("MYSQL");
    }
    if (IsRepositoryTypePostgreSQL()) {
        return QStringLiteral("POSTGRESQL");
    }
    if (IsRepositoryTypeInterbase()) {
        return QStringLiteral("INTERBASE");
    }
    if (IsRepositoryTypeMSAccess()) {
        return QStringLiteral("MS Access");
    }
    if (IsRepositoryTypeOracle()) {
        return QStringLiteral("ORACLE");
    }
    if (IsRepositoryTypeMSSqlServer()) {
        return QStringLiteral("MS SQL Server");
    }
    // No probe succeeded; the type still needs a value, because SqlFolder builds its path from it.
    return QStringLiteral("MS Access");
}

// Looks for the folder without regard to case, since file systems may tell "MYSQL" from "MySql".
// Without a match the path is built from the type as it stands, and may name a folder that does
// not exist. The result ends in a slash, which SqlFileName relies on.
QString TMCDM::SqlFolder() const {
    const QDir data(FDataDir);
    for (const QString& name : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name.compare(FRepositoryType, Qt::CaseInsensitive) == 0) {
            return FDataDir + name + QLatin1Char('/');
        }
    }
    return FDataDir + FRepositoryType + QLatin1Char('/');
}

QString TMCDM::SqlFileName(const QString& fileName) const {
    return SqlFolder() + fileName;
}

// Puts the form token into the page, so that its forms can send it back for the check in Answer.
// The request must be the copy on which Answer called SetLogin; the one that came in has not been
// given the token.
TPageTemplate TMCDM::LoadTemplate(const QString& pagePath, const TConsoleRequest& request) const {
    TPageTemplate page = TPageTemplate::Load(FHTMLDir + pagePath);
    page.ReplaceText(QStringLiteral("#form_token#"), request.FormToken());
    return page;
}

// Lists the paths that Answer protects with POST, origin and token checks. A new page that changes
// something must be added here, or it will run on a plain GET.
bool TMCDM::ChangesState(const QString& path) {
    static const QStringList paths{
        QStringLiteral("/startagent.html"), QStringLiteral("/stopagent.html"),
        QStringLiteral("/updateagent.html"), kLogoutPath, kChangePasswordPath};
    return paths.contains(path);
}

// The caller holds lock_. If the opening fails, the exception passes on and adc_ stays closed
// until a later beat tries again.
void TMCDM::Reconnect() {
    // The pages' connections went with it.
    pool_->MarkStale();
    adc_.Close();
    adc_.Open(FConnectionString, dataAccessOptions_);
}

void TMCDM::BeatIfDue() {
    const qint64 now = Now().toMSecsSinceEpoch();
    const qint64 last = lastBeatMs_;
    const qint64 interval = std::chrono::milliseconds(options_.heartbeatInterval).count();
    // With an interval of 60000 ms, a last beat at 100000 and now at 130000 there is nothing to
    // do. If the clock was set back to 90000, last lies in the future and the beat is sent at
    // once, instead of pausing until the clock has caught up.
    if (last <= now && now - last < interval) {
        return;
    }
    const std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;  // a request is using the repository: the console is alive
    }
    // Stored before the beat, so that a repository that fails is tried once per interval and not
    // again by each request.
    lastBeatMs_ = now;
    try {
        HartBeat();
    } catch (const TlyError&) {
        // One new connection and one more beat; if that fails too, the exception makes the current
        // request fail.
        Reconnect();
        HartBeat();
    }
}

// Only the configured user name gets a pair record of its own. Other names come back empty and are
// counted by address alone, so invented names cannot fill the pair table, which does not evict.
QString TMCDM::ThrottleName(const QString& userName) const {
    return userName == credentials_->ReadUserName() ? userName : QString();
}

void TMCDM::IdHTTPServerCommandGet(const TConsoleRequest& request, TConsoleResponse& response) {
    // A failure's text may name files and folders of the server or hold the
    // driver's message: it goes to the log, the browser gets a short text.
    QString detail;
    // These values stand unless the request itself was at fault, which only TBadRequest signals.
    int status = 500;
    QString answer = kRequestFailedText;
    try {
        Answer(request, response);
        response.SetProtectionHeaders();
        return;
    } catch (const TBadRequest& e) {
        detail = e.message();
        status = 400;
        answer = kBadRequestText;
    } catch (const TlyError& e) {
        detail = e.message();
    } catch (const std::exception& e) {
        detail = QString::fromLocal8Bit(e.what());
    }
    // Control characters escaped: a value sent cannot write a line of its own.
    qCWarning(lcConsole).noquote()
        << "The request" << EscapeControlCharacters(request.Method())
        << EscapeControlCharacters(request.Path())
        << "failed:" << EscapeControlCharacters(StripConnectionSecrets(detail));
    // Starts afresh, so that no cookie, redirect, body or producer set before the failure reaches
    // the browser. Errors that a producer throws later are not caught here, because it runs after
    // this method has returned.
    response = TConsoleResponse();
    response.SendText(status, answer);
    response.SetHeader("Cache-Control", "no-store");
    response.SetProtectionHeaders();
}

void TMCDM::Answer(const TConsoleRequest& request, TConsoleResponse& response) {
    // The first look takes no mutex, which keeps normal requests from queueing. The second is
    // needed because the connection may have been made while this thread was waiting.
    if (!ready_) {
        // Waits while the start-up runs.
        const std::lock_guard startup(startupMutex_);
        if (!ready_) {
            response.SendText(503, QStringLiteral("The console is not running"));
            return;
        }
    }
    // Done before the path is looked at, so requests for static files and the login page keep the
    // registration fresh as well. A beat that fails twice ends the request with an error.
    BeatIfDue();

    QString path = request.Path();
    QString userName;
    QString loginId;
    // The request with its login, for the handlers.
    TConsoleRequest current = request;
    // A GET, or a POST with an empty name or password, falls through to the end and gets the login
    // page as a static file, without costing an attempt.
    if (path == kLoginPath) {
        if (request.IsPost() && !request.FormValue(QStringLiteral("username")).isEmpty() &&
            !request.FormValue(QStringLiteral("password")).isEmpty()) {
            HandleLogin(request, response);
            return;
        }
    } else if (path != kLogoPath) {
        // Apart from the login page and the logo, all paths need a login, static files and unknown
        // names included.
        loginId = request.Cookie(QStringLiteral("LoginName"));
        const std::optional<QString> user = logins_->Touch(loginId);
        if (!user) {
            response.Redirect("/login.html");
            return;
        }
        userName = *user;
        // The handlers are given this copy, because only it carries the user name and the form
        // token.
        current.SetLogin(userName, logins_->FormToken(loginId));
        response.SetLoginCookie(loginId, secureCookie_);
    }

    // Rewritten after the login check, so that "/" needs a login just as the index page does.
    if (path == QLatin1String("/")) {
        path = kIndexPath;
    }
    // The pages a logged-in browser sees are kept in no cache; the static
    // files (style, scripts, images) may be kept and checked again.
    const bool page =
        path == kLogoutPath || path == kChangePasswordPath || options_.pages.Find(path) != nullptr;
    response.SetHeader("Cache-Control", page && !userName.isEmpty() ? "no-store" : "no-cache");
    if (ChangesState(path)) {
        // Tested first, so that it also covers reading the password form with GET.
        if (request.FromAnotherSite()) {
            response.SendText(403, QStringLiteral("Requests from another site are refused"));
            return;
        }
        // Only the form of the change of password may be read with GET.
        const bool readsForm = path == kChangePasswordPath && !request.IsPost();
        // A GET of "/stopagent.html" ends here with 405, while a GET of "/changepassword.html"
        // goes on to show its form. A POST to either goes on to the token check.
        if (!readsForm && !request.IsPost()) {
            response.SendText(405, QStringLiteral("This page takes a form sent with POST"));
            response.SetHeader("Allow", "POST");
            return;
        }
        if (!readsForm && !current.HasFormToken()) {
            response.SendText(
                403, QStringLiteral("The form is out of date or incomplete; load the page again"));
            return;
        }
    }

    if (path == kLogoutPath) {
        HandleLogout(current, response);
    } else if (path == kChangePasswordPath) {
        HandleChangePassword(current, response, userName);
    } else if (const TPageHandler* handler = options_.pages.Find(path)) {
        // Shared, because the producer of a streamed page needs the lease after this method has
        // returned.
        auto lease = std::make_shared<TRepositoryPool::Lease>(pool_->Acquire());
        TRepositoryPool* const pool = pool_.get();
        // Runs a part of the page on the request's connection.
        const auto onConnection = [lease, pool](const auto& part) {
            // Covers one part only: the handler and the producer run at different times, and each
            // sets the pointer for its own run.
            const PageConnectionScope scope(lease->Connection());
            try {
                part();
            } catch (const DbError&) {
                if (lease->CheckAfterError()) {
                    // The repository went away: the other connections are
                    // reopened before their next use.
                    pool->MarkStale();
                }
                // The part is not repeated on another connection; the error goes on to whoever
                // called it.
                throw;
            }
        };
        onConnection([&] { (*handler)(*this, current, response); });
        if (response.producer) {
            // A streamed page keeps the connection until it is written out,
            // and gives it back then, before the answer's end is sent: the
            // browser may ask for its next page as soon as it has the end,
            // and that request should find the connection free rather than
            // open another one.
            response.producer = [lease, onConnection, produce = std::move(response.producer)](
                                    const TConsoleResponse::Writer& write) {
                // A destructor does this so that the connection is also returned when produce
                // throws. It runs after onConnection has ended, when the thread's pointer no
                // longer refers to the lease.
                struct GiveBackAtEnd {
                    TRepositoryPool::Lease& lease;
                    ~GiveBackAtEnd() { lease.GiveBack(); }
                } giveBack{*lease};
                onConnection([&] { produce(write); });
            };
        }
    } else {
        HandleStaticFile(path, response);
    }
}

// Reserves an attempt before the password is checked, so parallel guesses cannot get ahead of the
// count. A refusal and a wrong password lead to the same redirect, and only the audit entry tells
// them apart.
void TMCDM::HandleLogin(const TConsoleRequest& request, TConsoleResponse& response) {
    const QString user = request.FormValue(QStringLiteral("username"));
    const QString password = request.FormValue(QStringLiteral("password"));
    const QString address = request.RemoteAddress();
    const QString counted = ThrottleName(user);
    std::optional<TLoginThrottle::Attempt> attempt = throttle_.Reserve(counted, address);
    if (!attempt) {
        audit_->Write(EventType::AuditFailure, user, address,
                      QStringLiteral("Login of %1 refused unchecked: too many failed attempts"));
        response.Redirect("/login.html");
        return;
    }
    if (credentials_->Check(user, password).accepted) {
        // Clears the records at once. In the other branch nothing needs to be called: the
        // attempt's destructor frees the keys and leaves the failure counted, as it does if the
        // check throws.
        attempt->Succeeded();
        audit_->Write(EventType::AuditSuccess, user, address, QStringLiteral("Login of %1"));
        response.SetLoginCookie(logins_->Add(user), secureCookie_);
        response.Redirect("/index.html");
    } else {
        audit_->Write(EventType::AuditFailure, user, address,
                      QStringLiteral("Failed login of %1: wrong user name or password"));
        response.Redirect("/login.html");
    }
}

void TMCDM::HandleLogout(const TConsoleRequest& request, TConsoleResponse& response) {
    // Removes the entry from the table as well as the cookie, so that a kept copy of the old id
    // leads back to the login page.
    logins_->Remove(request.Cookie(QStringLiteral("LoginName")));
    response.SetLoginCookie(QString(), secureCookie_);
    response.Redirect("/login.html");
}

// Shows the form for a GET or an empty field, otherwise changes the password. The new password is
// examined before Reserve is called, so one that is refused as unsuitable neither counts as a
// failed attempt nor costs a password check.
void TMCDM::HandleChangePassword(const TConsoleRequest& request, TConsoleResponse& response,
                                 const QString& userName) {
    const QString oldPassword = request.FormValue(QStringLiteral("oldpassword"));
    const QString newPassword = request.FormValue(QStringLiteral("newpassword1"));
    if (!request.IsPost() || oldPassword.isEmpty() || newPassword.isEmpty()) {
        response.SendPage(LoadTemplate(kChangePasswordPath, request).Text());
        return;
    }
    if (const QString problem = TConsoleCredentials::NewPasswordProblem(newPassword);
        !problem.isEmpty()) {
        response.SendText(400, problem + QStringLiteral("; nothing was changed."));
        return;
    }
    if (newPassword == oldPassword) {
        response.SendText(400, QStringLiteral("The new password is the same as the current one; "
                                              "nothing was changed."));
        return;
    }
    const QString address = request.RemoteAddress();
    const QString counted = ThrottleName(userName);
    // Uses the same records as the login: wrong passwords entered here and there add up for the
    // same name and address.
    std::optional<TLoginThrottle::Attempt> attempt = throttle_.Reserve(counted, address);
    if (!attempt) {
        audit_->Write(
            EventType::AuditFailure, userName, address,
            QStringLiteral("Change of password by %1 refused unchecked: too many failed attempts"));
        response.Redirect("/changepassword.html");
        return;
    }
    if (!credentials_->Check(userName, oldPassword).accepted) {
        audit_->Write(EventType::AuditFailure, userName, address,
                      QStringLiteral("Failed change of password by %1: wrong current password"));
        response.Redirect("/changepassword.html");
        return;
    }
    // The current password was right, so the count is cleared even if writing the new one fails.
    attempt->Succeeded();
    // Comes before the logins are ended: if the writing throws, the old password and the existing
    // logins remain in use.
    credentials_->WritePassword(newPassword);
    audit_->Write(EventType::AuditSuccess, userName, address,
                  QStringLiteral("Password of the management console changed by %1"));
    // Every login of the user ends; this browser goes on with a new one.
    logins_->RemoveUser(userName);
    // Must follow RemoveUser, which would otherwise end this new login too.
    response.SetLoginCookie(logins_->Add(userName), secureCookie_);
    response.Redirect("/index.html");
}

void TMCDM::HandleStaticFile(const QString& path, TConsoleResponse& response) {
    // Searches the HTML folder set at start-up. Answer has already turned "/" into the index page,
    // and a path without a matching file gives 404.
    const std::optional<QString> file = staticFiles_->Resolve(path);
    if (!file) {
        response.SendText(404, QStringLiteral("The requested URL ") + path +
                                   QStringLiteral(" was not found on this server."));
        return;
    }
    response.status = 200;
    // Type and body are both taken from the resolved file and not from the path that was
    // requested.
    response.contentType = TStaticFiles::ContentType(*file);
    response.body = TStaticFiles::Body(*file);
}

}  // namespace tly::console
