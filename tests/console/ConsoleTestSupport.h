// What the console's integration and end-to-end tests share: a program
// folder with the HTML kit and the Settings files, a settings hive naming a
// repository, a plain HTTP client on POSIX sockets (so that paths reach the
// server exactly as written), and a free loopback port.
#pragma once

#include "FreePorts.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace tly::test {
class TestRepository;
}

namespace tly::console::test {

using tly::test::FreePort;  // a free loopback port, reserved for this process

struct HttpAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // names as sent
    QByteArray body;

    // The first header of that name (ignoring case); empty when absent.
    QByteArray Header(const QByteArray& name) const;
    bool HasHeader(const QByteArray& name) const;
    // The value of the cookie "LoginName" that the answer sets, or nothing.
    std::optional<QByteArray> LoginCookie() const;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request on a new connection to 127.0.0.1:port ("Connection: close");
// the target goes out byte for byte. Throws std::runtime_error when the
// server cannot be reached or the answer is not HTTP.
HttpAnswer Http(int port, const QByteArray& method, const QByteArray& target,
                const HttpHeaders& headers = {}, const QByteArray& body = {});
// The same from a local source address of the loopback network
// ("127.0.0.2"); empty: the system's choice.
HttpAnswer HttpFrom(const QByteArray& sourceAddress, int port, const QByteArray& method,
                    const QByteArray& target, const HttpHeaders& headers = {},
                    const QByteArray& body = {});
HttpAnswer HttpGet(int port, const QByteArray& target, const QByteArray& loginCookie = {},
                   const HttpHeaders& headers = {});
// A POST of an url-encoded form.
HttpAnswer HttpPostForm(int port, const QByteArray& target, const QByteArray& form,
                        const QByteArray& loginCookie = {}, const HttpHeaders& headers = {});
// Logs in; the login identifier, or empty when the login failed.
QByteArray LoginAs(int port, const QString& user, const QString& password);
QByteArray LoginFrom(const QByteArray& sourceAddress, int port, const QString& user,
                     const QString& password);

// The form token in a page's forms; empty when it has none.
QByteArray FormTokenOf(const QByteArray& html);
// The form token of a login, read from its change-of-password form.
QByteArray FormToken(int port, const QByteArray& loginCookie);
// A POST of a form that changes state, with the login's form token added.
HttpAnswer PostWithToken(int port, const QByteArray& target, const QByteArray& form,
                         const QByteArray& loginCookie, const HttpHeaders& headers = {});

// A program folder of the console in a temporary folder: HTML (the built
// kit), data (the SQL files), Settings with port.ini, user.ini and
// password.ini, and the settings hive of the test (TESSALY_REGISTRY) with
// the event log beside it.
class TConsoleSite {
  public:
    TConsoleSite();

    QString Folder() const { return dir_.path(); }
    QString SettingsFolder() const { return Folder() + QStringLiteral("/Settings"); }
    QString HtmlFolder() const { return Folder() + QStringLiteral("/HTML"); }
    QString HivePath() const { return Folder() + QStringLiteral("/hklm.reg"); }
    QString EventLogPath() const { return Folder() + QStringLiteral("/events.log"); }
    QString ServicesFolder() const { return Folder() + QStringLiteral("/services"); }

    void WritePort(const QByteArray& text);
    int UseFreePort();  // writes a free port and returns it
    void WriteSettingsFile(const QString& name, const QByteArray& bytes);
    QByteArray ReadSettingsFile(const QString& name) const;
    // user.ini and a salted password record with few iterations (fast).
    void SetLogin(const QString& user, const QString& password);

    // The repository settings under the settings root: the current
    // repository "Test" of the database type with these values.
    void WriteRepository(const QString& dbType, const QString& server, const QString& user,
                         const QString& password, const QString& access = {});
    // The settings of a fresh test repository: "MS Access" with its file,
    // or the database type with a data source registered for it.
    void UseRepository(const tly::test::TestRepository& repository,
                       const QString& dbTypeOverride = {});
    void WriteSettingString(const QString& path, const QString& value);
    void WriteSettingInteger(const QString& path, int value);

    // Copies a built program into the folder (so that it finds the folder's
    // files beside itself); returns its path.
    QString CopyProgram(const QString& builtProgram);

    // TESSALY_REGISTRY, TESSALY_EVENTLOG and the local service back end in
    // this folder, on top of the process's environment.
    QProcessEnvironment Environment() const;
    // The same variables set in this process (for in-process data modules).
    void ApplyToThisProcess() const;

  private:
    QTemporaryDir dir_;
};

}  // namespace tly::console::test
