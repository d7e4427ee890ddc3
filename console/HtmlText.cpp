#include "HtmlText.h"

namespace tly::console {

QString HtmlEscape(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    AppendHtmlEscaped(out, text);
    return out;
}

void AppendHtmlEscaped(QString& out, QStringView text) {
    // Runs of characters that need no reference are copied whole.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QLatin1String reference;
        switch (text[i].unicode()) {
            case '&':
                reference = QLatin1String("&amp;");
                break;
            case '<':
                reference = QLatin1String("&lt;");
                break;
            case '>':
                reference = QLatin1String("&gt;");
                break;
            case '"':
                reference = QLatin1String("&quot;");
                break;
            case '\'':
                reference = QLatin1String("&#39;");
                break;
            default:
                continue;
        }
        out.append(text.mid(plain, i - plain));
        out.append(reference);
        plain = i + 1;
    }
    out.append(text.mid(plain));
}

}  // namespace tly::console
