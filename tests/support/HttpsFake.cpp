/*
 * Runs an httplib SSL server on a thread of its own and answers from routes that the test adds
 * while it runs. The constructor makes the certificates, loads them into the TLS context, binds a
 * port and returns once the accept loop runs, so a client can connect straight away. Each request
 * is copied into a TRecordedRequest and passed to Answer(), which records it and picks the
 * handler. The test's thread and the server's threads share the routes and the recorded requests,
 * both guarded by mutex_.
 */
#include "HttpsFake.h"

#include "TestServers.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>

namespace tly::testing {

QString TRecordedRequest::Header(const QString& name) const {
    for (const auto& [headerName, value] : Headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    // A header that was sent with an empty value looks the same to the caller; HasHeader() tells
    // the two cases apart.
    return {};
}

bool TRecordedRequest::HasHeader(const QString& name) const {
    for (const auto& header : Headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

THttpsFake::THttpsFake(THttpsFakeOptions options) {
    if (!dir_.isValid()) {
        throw std::runtime_error("no temporary folder for the HTTPS fake");
    }
    certificates_ = std::make_unique<TTestCertificates>(dir_.path(), options.CertificateNames);
    const std::string cert = certificates_->ServerCertFile.toStdString();
    const std::string key = certificates_->ServerKeyFile.toStdString();
    const bool tls11Only = options.Tls11Only;
    // httplib calls this function inside the SSLServer constructor. Returning false makes
    // is_valid() false, which is turned into an exception below.
    server_ = std::make_unique<httplib::SSLServer>([cert, key, tls11Only](SSL_CTX& context) {
        if (SSL_CTX_use_certificate_chain_file(&context, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            return false;
        }
        if (tls11Only) {
            // The system policy forbids TLS 1.1 at the default security
            // level; the fake lowers it so that it really offers TLS 1.1.
            SSL_CTX_set_security_level(&context, 0);
            SSL_CTX_set_cipher_list(&context, "DEFAULT@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(&context, TLS1_1_VERSION);
            SSL_CTX_set_max_proto_version(&context, TLS1_1_VERSION);
        }
        return true;
    });
    if (!server_->is_valid()) {
        throw std::runtime_error("the HTTPS fake could not load its certificate");
    }
    // Runs on httplib's worker threads, possibly several at a time, so it works on its own locals
    // and leaves shared state to Answer().
    const auto handler = [this](const httplib::Request& in, httplib::Response& out) {
        TRecordedRequest request;
        request.Method = QString::fromStdString(in.method);
        request.Path = QString::fromStdString(in.path);
        request.Target = QString::fromStdString(in.target);
        request.Version = QString::fromStdString(in.version);
        // For the target "/a%20b?x=1" the mark is at index 6: RawPath is "/a%20b" and RawQuery
        // "x=1", while Path holds the decoded "/a b".
        const qsizetype question = request.Target.indexOf(QLatin1Char('?'));
        request.RawPath = question < 0 ? request.Target : request.Target.left(question);
        request.RawQuery = question < 0 ? QString() : request.Target.mid(question + 1);
        for (const auto& [name, value] : in.headers) {
            request.Headers.emplace_back(QString::fromStdString(name),
                                         QString::fromStdString(value));
        }
        request.Body = QByteArray::fromStdString(in.body);
        for (const auto& [name, part] : in.files) {
            request.Parts.push_back(TRecordedPart{
                QString::fromStdString(part.name), QByteArray::fromStdString(part.content),
                QString::fromStdString(part.filename), QString::fromStdString(part.content_type)});
        }
        const TFakeResponse response = Answer(request);
        out.status = response.Status;
        for (const auto& [name, value] : response.Headers) {
            out.set_header(name.toStdString(), value.toStdString());
        }
        out.set_content(response.Body.toStdString(), response.ContentType.toStdString());
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the HTTPS fake found no port");
    }
    // listen_after_bind() blocks until stop() is called, hence the thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens already; stop() only works once the loop runs.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

THttpsFake::~THttpsFake() {
    // stop() makes the loop return, and the join keeps the routes and the mutex alive until the
    // server has finished with them.
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

QString THttpsFake::BaseUrl() const {
    // Clients check the certificate against "localhost", so CertificateNames must contain it for
    // this address to verify.
    return QStringLiteral("https://localhost:%1").arg(port_);
}

QString THttpsFake::CAFile() const {
    return certificates_->CAFile;
}

QString THttpsFake::OtherCAFile() const {
    return certificates_->OtherCAFile;
}

void THttpsFake::On(const QString& method, const QString& path, TFakeHandler handler) {
    const std::lock_guard lock(mutex_);
    routes_.push_back(TRoute{method, path, std::move(handler)});
}

void THttpsFake::On(const QString& method, const QString& path, TFakeResponse response) {
    On(method, path, [response](const TRecordedRequest&) { return response; });
}

// Records the request before looking for a route, so requests answered with 404 are recorded too.
// The handler is copied under the lock but called after it is released; a handler may thus call
// On() or Requests() without a deadlock.
TFakeResponse THttpsFake::Answer(const TRecordedRequest& request) {
    TFakeHandler handler;
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
            if (route->Method != request.Method) {
                continue;
            }
            const bool matches = route->Path.endsWith(QLatin1Char('*'))
                                     ? request.Path.startsWith(route->Path.chopped(1))
                                     : request.Path == route->Path;
            if (matches) {
                handler = route->Handler;
                break;
            }
        }
    }
    if (!handler) {
        return TFakeResponse{404, "no route", "text/plain", {}};
    }
    return handler(request);
}

std::vector<TRecordedRequest> THttpsFake::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<TRecordedRequest> THttpsFake::Requests(const QString& method,
                                                   const QString& pathPrefix) const {
    std::vector<TRecordedRequest> selected;
    // Requests() returns a copy, so moving entries out of it leaves the recorded ones untouched.
    for (TRecordedRequest& request : Requests()) {
        if (request.Method == method && request.Path.startsWith(pathPrefix)) {
            selected.push_back(std::move(request));
        }
    }
    return selected;
}

void THttpsFake::ClearRequests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace tly::testing
