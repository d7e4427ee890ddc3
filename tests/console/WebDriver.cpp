/*
 * Drives a headless browser by sending JSON over HTTP to a chromedriver process on the loopback
 * address. The constructor starts the driver, polls it until it is ready and opens a session,
 * whose id is kept in session_. After that the public methods build a path and a body, Command
 * puts the session id in front and unwraps the "value" of the answer, and Request does the
 * exchange on a new socket. All calls block, and failures travel up as std::runtime_error.
 */
#include "WebDriver.h"

#include "ConsoleTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace tly::console::test {
namespace {

std::runtime_error Failure(const QString& what) {
    return std::runtime_error(what.toStdString());
}

struct DriverAnswer {
    int status = 0;
    QByteArray body;
};

// One request to the driver on a connection of its own. The driver keeps
// connections open, so the answer ends where its Content-Length says.
DriverAnswer Request(int port, const QByteArray& method, const QByteArray& target,
                     const QByteArray& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw Failure(QStringLiteral("no socket"));
    }
    // Closes the socket on every way out, including the throws below.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // The limit holds for each recv, not for the whole answer. It has to be long because
    // navigation and asynchronous scripts are answered only once they are done.
    timeval timeout{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw Failure(QStringLiteral("chromedriver does not listen"));
    }
    // Content-Length counts bytes, and body is already encoded as UTF-8 here, so its size is the
    // right number. Requests without a body send 0.
    const QByteArray request = method + ' ' + target +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nContent-Type: application/json; charset=utf-8\r\n"
                               "Content-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Without MSG_NOSIGNAL, writing to a connection the driver has closed would raise SIGPIPE and
    // end the test process. With it send returns -1, which differs from the size and throws; a
    // partial send is treated as a failure too.
    if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) !=
        request.size()) {
        throw Failure(QStringLiteral("cannot send to chromedriver"));
    }
    QByteArray raw;
    qsizetype headerEnd = -1;
    qsizetype length = -1;
    char buffer[65536];
    // Until the blank line is found only the first condition counts, so the length of -1 is never
    // used. With headers ending at 100 and a length of 50, reading goes on until 154 bytes are
    // there, 4 of them for the blank line.
    while (headerEnd < 0 || raw.size() < headerEnd + 4 + length) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // 0 means that the driver closed the connection, a negative value an error or the timeout;
        // either way the answer is incomplete.
        if (n <= 0) {
            throw Failure(QStringLiteral("no answer from chromedriver"));
        }
        raw.append(buffer, n);
        if (headerEnd < 0 && (headerEnd = raw.indexOf("\r\n\r\n")) >= 0) {
            // An answer without a Content-Length counts as one with an empty body.
            length = 0;
            for (const QByteArray& line : raw.left(headerEnd).split('\n')) {
                // Header names may come in any case. The name with its colon is 15 characters
                // long, and trimmed() also drops the '\r' that splitting at '\n' leaves behind.
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
        }
    }
    DriverAnswer answer;
    // "HTTP/1.1 200 OK" gives 200. A malformed first line gives 0, which Command rejects like any
    // other status but 200.
    answer.status = raw.split(' ').value(1).toInt();
    answer.body = raw.mid(headerEnd + 4, length);
    return answer;
}

}  // namespace

// When this throws, the destructor does not run, but the members are still destroyed in reverse
// order: driver_ ends its process before profile_ removes its directory.
TWebDriver::TWebDriver() {
    if (!QFile::exists(QString::fromLatin1(kChromium)) ||
        !QFile::exists(QString::fromLatin1(kChromeDriver))) {
        throw Failure(QStringLiteral(
            "chromium and chromium-driver are not installed (scripts/install-deps)"));
    }
    port_ = FreePort();
    driver_.setProgram(QString::fromLatin1(kChromeDriver));
    driver_.setArguments({QStringLiteral("--port=%1").arg(port_)});
    // Puts the driver's error output into the same stream, so that readAll() below can show it
    // when the start fails.
    driver_.setProcessChannelMode(QProcess::MergedChannels);
    driver_.start();
    if (!driver_.waitForStarted()) {
        throw Failure(QStringLiteral("chromedriver did not start"));
    }
    // Ready when its status says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        try {
            const DriverAnswer status = Request(port_, "GET", "/status", {});
            // A body that is not the expected JSON reads as false here, so polling simply goes on.
            if (QJsonDocument::fromJson(status.body)["value"]["ready"].toBool()) {
                break;
            }
        } catch (const std::runtime_error&) {
            // Not listening yet.
        }
        // Checked after the attempt, so the driver is asked at least once.
        if (std::chrono::steady_clock::now() > deadline || driver_.state() != QProcess::Running) {
            throw Failure(QStringLiteral("chromedriver is not ready: ") +
                          QString::fromUtf8(driver_.readAll()));
        }
        QThread::msleep(50);
    }

    // Chromium refuses to run as root with its sandbox on, and /dev/shm is often too small in
    // containers. The fixed window size keeps page layout and screenshots comparable between runs.
    const QJsonArray args{QStringLiteral("--headless"),
                          QStringLiteral("--no-sandbox"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--disable-quic"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--disable-dev-shm-usage"),
                          QStringLiteral("--window-size=1366,900"),
                          QStringLiteral("--user-data-dir=") + profile_.path()};
    const QJsonObject options{{QStringLiteral("binary"), QString::fromLatin1(kChromium)},
                              {QStringLiteral("args"), args}};
    const QJsonObject capabilities{
        {QStringLiteral("alwaysMatch"),
         QJsonObject{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                     {QStringLiteral("goog:chromeOptions"), options}}}};
    // session_ is still empty, so Command sends this path as it stands.
    const QJsonValue session = Command("POST", QStringLiteral("/session"),
                                       {{QStringLiteral("capabilities"), capabilities}});
    session_ = session[QStringLiteral("sessionId")].toString();
    if (session_.isEmpty()) {
        throw Failure(QStringLiteral("no WebDriver session"));
    }
}

TWebDriver::~TWebDriver() {
    // An exception leaving a destructor would end the program, so a failed command is swallowed.
    // The empty path makes the target "/session/" plus the id, which is how WebDriver deletes a
    // session.
    if (!session_.isEmpty()) {
        try {
            Command("DELETE", QString());  // ends the browser
        } catch (const std::runtime_error&) {
            // The driver goes anyway.
        }
    }
    // Asks politely first and kills after 10 seconds. Waiting again after the kill lets the
    // process be gone before profile_ deletes its directory.
    driver_.terminate();
    if (!driver_.waitForFinished(10000)) {
        driver_.kill();
        driver_.waitForFinished();
    }
}

QJsonValue TWebDriver::Command(const QByteArray& method, const QString& path,
                               const QJsonObject& body) {
    // With the session id "abc", "/url" becomes "/session/abc/url". Only the request that creates
    // the session goes without the prefix.
    const QString target = path.startsWith(QLatin1String("/session")) && session_.isEmpty()
                               ? path
                               : QStringLiteral("/session/") + session_ + path;
    // WebDriver wants a JSON object with every POST, so an empty body is sent as "{}"; for other
    // methods the body argument is ignored.
    const QByteArray json =
        method == "POST" ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray();
    const DriverAnswer answer = Request(port_, method, target.toUtf8(), json);
    const QJsonValue value = QJsonDocument::fromJson(answer.body)[QStringLiteral("value")];
    if (answer.status != 200) {
        // All four texts go into one arg() call, so a "%1" inside a message or URL is not taken
        // for a placeholder.
        throw Failure(QStringLiteral("WebDriver %1 %2: %3 %4")
                          .arg(QString::fromLatin1(method), target,
                               value[QStringLiteral("error")].toString(),
                               value[QStringLiteral("message")].toString().left(500)));
    }
    return value;
}

void TWebDriver::Navigate(const QString& url) {
    Command("POST", QStringLiteral("/url"), {{QStringLiteral("url"), url}});
}

QString TWebDriver::CurrentUrl() {
    return Command("GET", QStringLiteral("/url")).toString();
}

// The answer is an object with a single member, whose value is the element id. There is no
// waiting: when nothing matches, the driver reports an error and Command throws.
QString TWebDriver::Find(const QString& css) {
    const QJsonValue element = Command("POST", QStringLiteral("/element"),
                                       {{QStringLiteral("using"), QStringLiteral("css selector")},
                                        {QStringLiteral("value"), css}});
    return element.toObject().begin().value().toString();
}

// The script gets the element as an object under the fixed key of the WebDriver standard; the
// driver turns that into the DOM node, so arguments[0] is the element itself.
void TWebDriver::Click(const QString& element) {
    // In the middle of the window, away from the sticky bars.
    Execute(QStringLiteral("arguments[0].scrollIntoView({block: 'center'});"),
            {QJsonObject{{QStringLiteral("element-6066-11e4-a52e-4f735466cecf"), element}}});
    Command("POST", QStringLiteral("/element/%1/click").arg(element));
}

// Sends key presses to the element, which add to the text already there; a field is not cleared
// first.
void TWebDriver::Type(const QString& element, const QString& text) {
    Command("POST", QStringLiteral("/element/%1/value").arg(element),
            {{QStringLiteral("text"), text}});
}

// The script is the body of a function: it needs its own "return", and args appear in it as
// arguments[0] and so on.
QJsonValue TWebDriver::Execute(const QString& script, const QJsonArray& args) {
    return Command("POST", QStringLiteral("/execute/sync"),
                   {{QStringLiteral("script"), script}, {QStringLiteral("args"), args}});
}

// The driver appends a callback to args and answers when the script calls it, or with an error
// once the session's script timeout has passed.
QJsonValue TWebDriver::ExecuteAsync(const QString& script, const QJsonArray& args) {
    return Command("POST", QStringLiteral("/execute/async"),
                   {{QStringLiteral("script"), script}, {QStringLiteral("args"), args}});
}

// The condition is an expression without "return". The "!!" turns its value into a real boolean,
// since toBool() gives false for a string or number: "document.title" holds as soon as the title
// is not empty. It is evaluated at least once, and a script error throws at once instead of being
// tried again.
void TWebDriver::WaitUntil(const QString& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Execute(QStringLiteral("return !!(") + condition + QStringLiteral(");")).toBool()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw Failure(QStringLiteral("still not true: ") + condition + QStringLiteral(" on ") +
                          CurrentUrl());
        }
        QThread::msleep(50);
    }
}

void TWebDriver::Screenshot(const QString& fileName) {
    const QByteArray png =
        QByteArray::fromBase64(Command("GET", QStringLiteral("/screenshot")).toString().toLatin1());
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size()) {
        throw Failure(QStringLiteral("cannot write ") + fileName);
    }
}

}  // namespace tly::console::test
