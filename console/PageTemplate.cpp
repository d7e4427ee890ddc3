#include "PageTemplate.h"

#include "AnsiCodePage.h"
#include "HtmlText.h"
#include "TlyError.h"

#include <QFile>

namespace tly::console {

TPageTemplate TPageTemplate::Load(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TlyError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    }
    return TPageTemplate(FromAnsi(file.readAll()));
}

TPageTemplate& TPageTemplate::ReplaceText(const QString& token, const QString& text) {
    return ReplaceHtml(token, HtmlEscape(text));
}

TPageTemplate& TPageTemplate::ReplaceHtml(const QString& token, const QString& html) {
    if (!token.isEmpty()) {
        text_.replace(token, html, Qt::CaseSensitive);
    }
    return *this;
}

TPageTemplate& TPageTemplate::ReplaceFirstHtml(const QString& token, const QString& html) {
    const qsizetype at = token.isEmpty() ? -1 : text_.indexOf(token, 0, Qt::CaseSensitive);
    if (at >= 0) {
        text_.replace(at, token.size(), html);
    }
    return *this;
}

}  // namespace tly::console
