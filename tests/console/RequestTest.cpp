/*
 * Checks how a console request is read and how a console response is built, without a socket or a
 * server. Requests are put together in memory from method, target, headers and body, mostly by the
 * helpers Get and Post, and then asked for their path, values, form values, cookies and origin.
 * The response tests call the setters and look at the status, headers and body that result.
 * Several tests run a table of cases and print the case's input on failure, since the line number
 * alone would not tell which one failed.
 */
#include "ConsoleRequest.h"
#include "ConsoleResponse.h"

#include <gtest/gtest.h>

namespace tly::console {
namespace {

const QByteArray kForm = "application/x-www-form-urlencoded";

// The body is left empty, so a test that needs a GET with a body builds the request itself.
TConsoleRequest Get(const QByteArray& target, TConsoleRequest::Pairs headers = {}) {
    return TConsoleRequest(QStringLiteral("GET"), target, std::move(headers), {});
}

// The content type is the one header sent. It defaults to the form type, because the body is read
// as form fields under that type; pass another to test that it is ignored.
TConsoleRequest Post(const QByteArray& target, const QByteArray& body,
                     const QByteArray& type = kForm) {
    return TConsoleRequest(QStringLiteral("POST"), target,
                           {{QStringLiteral("Content-Type"), QString::fromLatin1(type)}}, body);
}

// Path() ends at the question mark and decodes percent escapes. A plus means a space in queries
// and forms but not in a path, hence "/a+b%20c.html?x=1" gives "/a+b c.html".
TEST(ConsoleRequest, PathIsDecodedButPlusStaysAPlus) {
    struct Case {
        QByteArray target;
        QString path;
    };
    // Dot segments survive decoding: "%2e%2e" becomes "..", so code that maps the path to a file
    // receives them and has to deal with them. Malformed escapes such as "%zz" and a cut-off "%4"
    // stay as written, and decoded bytes are read as UTF-8, so C3 A9 becomes one letter.
    const std::vector<Case> cases{
        {"/index.html", QStringLiteral("/index.html")},
        {"/", QStringLiteral("/")},
        {"/%2e%2e/Settings/password.ini", QStringLiteral("/../Settings/password.ini")},
        {"/a+b%20c.html?x=1", QStringLiteral("/a+b c.html")},
        {"/%3Cscript%3Ex%3C/script%3E", QStringLiteral("/<script>x</script>")},
        {"/caf%C3%A9.png", QString::fromUtf8("/caf\xc3\xa9.png")},
        {"/bad%zz%4", QStringLiteral("/bad%zz%4")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.target).Path(), c.path) << c.target.constData();
    }
}

TEST(ConsoleRequest, ValuesMatchNamesIgnoringCaseAndTheFirstOccurrenceCounts) {
    // "From" and "from" are the same name here, and the earlier one supplies the value, so the
    // later "x" is never seen.
    const TConsoleRequest r =
        Get("/showexecutionlog.html?From=2024-01-01&status=E&from=x&empty=&flag"
            "&object_id=%2012&n=a+b%2Bc");
    EXPECT_EQ(r.Value(QStringLiteral("from")), QStringLiteral("2024-01-01"));
    EXPECT_EQ(r.Value(QStringLiteral("STATUS")), QStringLiteral("E"));
    // An empty value, a name without an equals sign and a missing name all compare equal to
    // QString(), because Qt treats null and empty strings as equal. These checks do not tell the
    // three apart.
    EXPECT_EQ(r.Value(QStringLiteral("empty")), QString());
    EXPECT_EQ(r.Value(QStringLiteral("flag")), QString());
    EXPECT_EQ(r.Value(QStringLiteral("missing")), QString());
    // "%2012" is the escape %20 followed by 12, so the value keeps its leading space; Value() does
    // not trim.
    EXPECT_EQ(r.Value(QStringLiteral("object_id")), QStringLiteral(" 12"));
    // The plus must turn into a space before the escapes are decoded. In the other order "%2B"
    // would first become a plus and then a space, giving "a b c".
    EXPECT_EQ(r.Value(QStringLiteral("n")), QStringLiteral("a b+c"));
    EXPECT_FALSE(r.IsPost());
}

TEST(ConsoleRequest, PostValuesComeFromTheQueryThenTheFormBody) {
    // "page" and "username" stand in both query and body with different values, which shows the
    // order: Value() takes the query's 2 over the body's 9, while FormValue() skips the query. The
    // password holds an escaped & and =, so the body has to be split before it is decoded, or the
    // value would end after "p".
    const TConsoleRequest r = Post("/login.html?username=fromquery&page=2",
                                   "username=admin&password=p%26ss%3Dw+rd&page=9");
    EXPECT_TRUE(r.IsPost());
    EXPECT_EQ(r.Value(QStringLiteral("page")), QStringLiteral("2"));
    EXPECT_EQ(r.Value(QStringLiteral("username")), QStringLiteral("fromquery"));
    EXPECT_EQ(r.FormValue(QStringLiteral("username")), QStringLiteral("admin"));
    EXPECT_EQ(r.FormValue(QStringLiteral("PASSWORD")), QStringLiteral("p&ss=w rd"));
}

TEST(ConsoleRequest, FormValuesComeOnlyFromAnUrlEncodedPostBody) {
    EXPECT_EQ(Get("/login.html?username=admin&password=x").FormValue(QStringLiteral("username")),
              QString());
    EXPECT_EQ(
        Post("/login.html", "username=admin", "text/plain").FormValue(QStringLiteral("username")),
        QString());
    // Parameters after the media type, such as the charset, must not stop the body from being read
    // as a form.
    EXPECT_EQ(
        Post("/login.html", "username=admin", "application/x-www-form-urlencoded; charset=UTF-8")
            .FormValue(QStringLiteral("username")),
        QStringLiteral("admin"));
    // Here the type and body would do for a form, so the method alone makes the result empty.
    const TConsoleRequest get(QStringLiteral("GET"), "/x",
                              {{QStringLiteral("content-type"), QString::fromLatin1(kForm)}},
                              "username=admin");
    EXPECT_EQ(get.FormValue(QStringLiteral("username")), QString());
}

TEST(ConsoleRequest, CookiesAreFoundInEveryCookieHeader) {
    // The header name matches in either case, and both headers are searched. "LoginNameX" must not
    // pass for "LoginName", and the blanks around name and value in " LoginName = abc " are
    // dropped. Cookie names, unlike value names, are case sensitive, as the lookup of "loginname"
    // shows.
    const TConsoleRequest r =
        Get("/", {{QStringLiteral("Cookie"), QStringLiteral("a=1; LoginNameX=2")},
                  {QStringLiteral("cookie"), QStringLiteral(" LoginName = abc ;b=3")}});
    EXPECT_EQ(r.Cookie(QStringLiteral("LoginName")), QStringLiteral("abc"));
    EXPECT_EQ(r.Cookie(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(r.Cookie(QStringLiteral("loginname")), QString());
    EXPECT_EQ(Get("/").Cookie(QStringLiteral("LoginName")), QString());
}

TEST(ConsoleRequest, OriginOrRefererOfAnotherSiteIsRecognised) {
    struct Case {
        QString host;
        QString origin;
        QString referer;
        bool another;
    };
    // Host and port are compared, ignoring case, with a missing port counting as 80 for http. A
    // request with neither Origin nor Referer counts as the same site, but one whose Origin cannot
    // be compared for lack of a Host counts as another. "null" is what browsers send for an opaque
    // origin, and it matches no host. The Referer with "console:8081" in its path shows that just
    // its host part counts.
    const std::vector<Case> cases{
        {QStringLiteral("console:8081"), {}, {}, false},
        {QStringLiteral("console:8081"), QStringLiteral("http://console:8081"), {}, false},
        {QStringLiteral("Console:8081"), QStringLiteral("http://console:8081"), {}, false},
        {QStringLiteral("console:8081"), QStringLiteral("http://console:8082"), {}, true},
        {QStringLiteral("console:8081"), QStringLiteral("http://evil.example"), {}, true},
        {QStringLiteral("console:8081"), QStringLiteral("null"), {}, true},
        {QStringLiteral("console"), QStringLiteral("http://console:80"), {}, false},
        {QStringLiteral("console"), QStringLiteral("http://console"), {}, false},
        {QStringLiteral("[::1]:8081"), QStringLiteral("http://[::1]:8081"), {}, false},
        {QStringLiteral("console:8081"),
         {},
         QStringLiteral("http://console:8081/index.html"),
         false},
        {QStringLiteral("console:8081"),
         {},
         QStringLiteral("http://evil.example/console:8081/"),
         true},
        {QStringLiteral("console:8081"), {}, QStringLiteral("not a url"), true},
        // The Origin decides when both are there.
        {QStringLiteral("console:8081"), QStringLiteral("http://evil.example"),
         QStringLiteral("http://console:8081/"), true},
        {QString(), QStringLiteral("http://console:8081"), {}, true},
    };
    for (const Case& c : cases) {
        TConsoleRequest::Pairs headers;
        // An empty string in a case means that the header is absent, not that it is sent empty.
        if (!c.host.isEmpty()) {
            headers.emplace_back(QStringLiteral("Host"), c.host);
        }
        if (!c.origin.isEmpty()) {
            headers.emplace_back(QStringLiteral("Origin"), c.origin);
        }
        if (!c.referer.isEmpty()) {
            headers.emplace_back(QStringLiteral("Referer"), c.referer);
        }
        EXPECT_EQ(Get("/logout.html", headers).FromAnotherSite(), c.another)
            << c.host.toStdString() << " / " << c.origin.toStdString() << " / "
            << c.referer.toStdString();
    }
}

TEST(ConsoleResponse, LoginCookieCarriesItsAttributes) {
    TConsoleResponse response;
    response.SetLoginCookie(QStringLiteral("ab12"), false);
    EXPECT_EQ(response.Header("set-cookie"),
              QByteArray("LoginName=ab12; Path=/; HttpOnly; SameSite=Strict"));
    // Setting the cookie again must replace the earlier header, not add a second one, which the
    // count of 1 confirms. The second argument adds Secure, and an empty value still writes the
    // whole cookie line. Header() finds the name in either case.
    response.SetLoginCookie(QString(), true);
    EXPECT_EQ(response.Header("Set-Cookie"),
              QByteArray("LoginName=; Path=/; HttpOnly; SameSite=Strict; Secure"));
    EXPECT_EQ(response.headers.size(), 1u);
}

TEST(ConsoleResponse, TextAnswersAreEscaped) {
    TConsoleResponse response;
    response.SendText(404,
                      QStringLiteral("The requested URL /<b>&\"' was not found on this server."));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body,
              QByteArray("The requested URL /&lt;b&gt;&amp;&quot;&#39; was not found on "
                         "this server."));
    // Called on a response that already holds a text, Redirect has to replace the status and clear
    // the body, or the 404 text would go out with the 302.
    response.Redirect("/login.html");
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.Header("Location"), QByteArray("/login.html"));
    EXPECT_TRUE(response.body.isEmpty());
}

}  // namespace
}  // namespace tly::console
