// A small W3C WebDriver client for the browser tests: starts chromedriver on
// a free loopback port and one headless Chromium session with a fresh
// profile, and offers the few commands the tests use. Every failure throws
// std::runtime_error with the driver's message. The session and the driver
// end with the object.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace tly::console::test {

class TWebDriver {
  public:
    static constexpr const char* kChromium = "/usr/bin/chromium";
    static constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

    TWebDriver();
    ~TWebDriver();
    TWebDriver(const TWebDriver&) = delete;
    TWebDriver& operator=(const TWebDriver&) = delete;

    void Navigate(const QString& url);
    QString CurrentUrl();
    // The first element that matches a CSS selector (its WebDriver id).
    QString Find(const QString& css);
    void Click(const QString& element);
    void Type(const QString& element, const QString& text);
    // Runs a script ("return ...") in the page; its result.
    QJsonValue Execute(const QString& script, const QJsonArray& args = {});
    // Runs a script that calls its last argument with the result.
    QJsonValue ExecuteAsync(const QString& script, const QJsonArray& args = {});
    // Waits until the script returns true; throws when it has not within
    // the time.
    void WaitUntil(const QString& condition, std::chrono::seconds limit = std::chrono::seconds(30));
    // A PNG of the window.
    void Screenshot(const QString& fileName);

  private:
    QJsonValue Command(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    QTemporaryDir profile_;
    QProcess driver_;
    int port_ = 0;
    QString session_;
};

}  // namespace tly::console::test
