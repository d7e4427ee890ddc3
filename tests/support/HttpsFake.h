// A scripted HTTPS server on loopback for the tests of the web connectors:
// cpp-httplib's SSLServer on an ephemeral 127.0.0.1 port, with a certificate
// that a test CA made at start-up signed (by default for localhost,
// 127.0.0.1 and inst1.localhost). Each request is recorded (method, path,
// raw target and query, headers, body, multipart parts) and answered by the
// last route added that matches it; a request no route matches gets 404.
//
//   THttpsFake fake;
//   fake.On("GET", "/services/data/v38.0/sobjects/", {200, R"({"sobjects":[]})"});
//   fake.On("POST", "/token", [](const TRecordedRequest& r) { return TFakeResponse{...}; });
//   client.SetCAFile(fake.CAFile());  ... fake.BaseUrl() + "/token" ...
//   fake.Requests()  // what was sent, in order
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace tly::testing {

class TTestCertificates;

struct TRecordedPart {
    QString Name;
    QByteArray Data;
    QString FileName;
    QString ContentType;
};

struct TRecordedRequest {
    QString Method;
    QString Path;      // decoded
    QString RawPath;   // as sent, percent-encoding kept
    QString RawQuery;  // after "?", as sent; empty when none
    QString Target;    // the whole request target as sent
    QString Version;   // "HTTP/1.1"
    std::vector<std::pair<QString, QString>> Headers;
    QByteArray Body;
    std::vector<TRecordedPart> Parts;

    // The first header of that name (ignoring case); empty when missing.
    QString Header(const QString& name) const;
    bool HasHeader(const QString& name) const;
};

struct TFakeResponse {
    int Status = 200;
    QByteArray Body;
    QByteArray ContentType = "application/json";
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
};

// A JSON answer with the given status.
inline TFakeResponse Json(const QByteArray& body, int status = 200) {
    return TFakeResponse{status, body, "application/json", {}};
}

using TFakeHandler = std::function<TFakeResponse(const TRecordedRequest&)>;

struct THttpsFakeOptions {
    QStringList CertificateNames = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("inst1.localhost")};
    // Serve TLS 1.1 and nothing newer.
    bool Tls11Only = false;
};

class THttpsFake {
  public:
    explicit THttpsFake(THttpsFakeOptions options = {});
    ~THttpsFake();
    THttpsFake(const THttpsFake&) = delete;
    THttpsFake& operator=(const THttpsFake&) = delete;

    int Port() const { return port_; }
    // "https://localhost:<port>"
    QString BaseUrl() const;
    // The test CA that signed the server's certificate, and one that did not.
    QString CAFile() const;
    QString OtherCAFile() const;

    // A route: `path` is matched against the decoded path, exactly, or as a
    // prefix when it ends with "*". Later routes take precedence.
    void On(const QString& method, const QString& path, TFakeHandler handler);
    void On(const QString& method, const QString& path, TFakeResponse response);

    std::vector<TRecordedRequest> Requests() const;
    // Requests of that method whose decoded path starts with `pathPrefix`.
    std::vector<TRecordedRequest> Requests(const QString& method, const QString& pathPrefix) const;
    void ClearRequests();

  private:
    struct TRoute {
        QString Method;
        QString Path;
        TFakeHandler Handler;
    };
    TFakeResponse Answer(const TRecordedRequest& request);

    QTemporaryDir dir_;
    std::unique_ptr<TTestCertificates> certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;  // guards routes_ and requests_
    std::vector<TRoute> routes_;
    std::vector<TRecordedRequest> requests_;
};

}  // namespace tly::testing
