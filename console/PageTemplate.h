// A page template of the HTML folder, filled by replacing tokens. A token
// "#" + name + "#" is replaced at every occurrence; "#table" only at its
// first; replacement is exact, letter case included. Values that are text
// are escaped on the way in (ReplaceText); HTML that the console built
// itself, such as a result table, goes in as it is (ReplaceHtml).
#pragma once

#include <QString>

namespace tly::console {

class TPageTemplate {
  public:
    TPageTemplate() = default;
    explicit TPageTemplate(QString text) : text_(std::move(text)) {}

    // The whole file read as text in the ANSI code page. Throws TlyError
    // "Cannot open file "<path>". <reason>" when it cannot be read.
    static TPageTemplate Load(const QString& fileName);

    // Every occurrence of `token` by the escaped text.
    TPageTemplate& ReplaceText(const QString& token, const QString& text);
    // Every occurrence of `token` by the HTML as it is.
    TPageTemplate& ReplaceHtml(const QString& token, const QString& html);
    // The first occurrence of `token` by the HTML as it is.
    TPageTemplate& ReplaceFirstHtml(const QString& token, const QString& html);
    // The first "#table" by a result table (or other HTML of the console).
    TPageTemplate& ReplaceTable(const QString& html) {
        return ReplaceFirstHtml(QStringLiteral("#table"), html);
    }

    const QString& Text() const { return text_; }

  private:
    QString text_;
};

}  // namespace tly::console
