// The console's pages by request path. A page handler answers one path of
// the route table: it loads its template (TMCDM::LoadTemplate), fills it
// (PageTemplate.h, ResultTable.h) from the repository and sends it. Handlers
// run after the login check, under the data module's lock, on the HTTP
// server's connection threads; an exception they throw answers the request
// with status 500 and its text.
//
//   pages.Register("/showschedule.html", [](TMCDM& dm, const TConsoleRequest& request,
//                                           TConsoleResponse& response) {
//       TPageTemplate page = dm.LoadTemplate("/showschedule.html");
//       page.ReplaceTable(BuildScheduleTable(dm));
//       response.SendPage(page.Text());
//   });
//
// A handler may instead stream its page (TConsoleResponse::StreamPage): the
// producer it gives runs after it returns, while the client reads, on the
// same thread and the same repository connection; a failure then cuts the
// page short (its chunked answer has no end).
//
// The program fills one registry before the service starts (main.cpp) and
// every data module that the service creates answers with it.
// Paths are compared exactly, letter case included; a path without a
// handler is served as a static file of the HTML folder.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace tly::console {

class TMCDM;
class TConsoleRequest;
class TConsoleResponse;

using TPageHandler =
    std::function<void(TMCDM& dm, const TConsoleRequest& request, TConsoleResponse& response)>;

class TPageRegistry {
  public:
    // Registers (or replaces) the handler of a path.
    void Register(const QString& path, TPageHandler handler);
    // The handler of a path; nullptr when there is none.
    const TPageHandler* Find(const QString& path) const;
    QStringList Paths() const;

  private:
    std::map<QString, TPageHandler> handlers_;
};

}  // namespace tly::console
