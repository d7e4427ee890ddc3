// A page template of the HTML folder, filled by replacing tokens. A token
// "#" + name + "#" is replaced at every occurrence; "#table" only at its
// first; replacement is exact, letter case included. Values that are text
// are escaped on the way in (ReplaceText); HTML that the console built
// itself, such as a result table, goes in as it is (ReplaceHtml).
//
// Only the template's own text is searched for tokens: what a replacement
// put in (a name from the repository, a whole table) is never searched
// again, so a stored value that looks like a token stays as it is.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tly::console {

class TPageTemplate {
  public:
    TPageTemplate() = default;
    explicit TPageTemplate(QString text) { pieces_.push_back({std::move(text), true}); }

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

    // The template with its replacements.
    QString Text() const;
    // Text() before and after the first "#table", for a page whose table is
    // written in between as it is produced; nothing when there is none.
    std::optional<std::pair<QString, QString>> TextAroundTable() const;

  private:
    struct Piece {
        QString text;
        bool fromTemplate;  // searched for tokens; else inserted, left alone
    };
    // Replaces the token in the template's pieces, every occurrence or the
    // first only.
    void Replace(const QString& token, const QString& html, bool firstOnly);

    std::vector<Piece> pieces_;
};

}  // namespace tly::console
