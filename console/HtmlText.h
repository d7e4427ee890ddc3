// Text written into the console's pages: every value that does not come from
// our own templates is escaped before it becomes part of a page.
#pragma once

#include <QString>
#include <QStringView>

namespace tly::console {

// The text with &, <, >, " and ' written as character references, so that it
// shows as itself in element content and in quoted attribute values.
QString HtmlEscape(const QString& text);
// The same, appended to `out` (for pages built piece by piece).
void AppendHtmlEscaped(QString& out, QStringView text);

}  // namespace tly::console
