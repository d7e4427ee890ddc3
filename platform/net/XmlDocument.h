// An XML answer of a web service, read with pugixml: a document type
// declaration is refused (so no entity of it is ever expanded), and nodes are
// picked with XPath whose outside values are bound as variables ($name),
// never pasted into the expression.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace pugi {
class xml_document;
}

namespace tly {

class TXmlDocument {
  public:
    using TVariables = std::vector<std::pair<QString, QString>>;

    // What Parse does with a document type declaration: refuse the document,
    // or skip the declaration whole (its entities are then never defined, so
    // a reference to one stays as written and nothing is expanded).
    enum class TDocumentType { Refuse, Skip };

    // Parses UTF-8 XML; raises TlyError ("<what> is not XML: ...", or
    // "... holds a document type declaration") on a fault.
    static TXmlDocument Parse(const QByteArray& text, const QString& what,
                              TDocumentType documentType = TDocumentType::Refuse);

    TXmlDocument(TXmlDocument&&) noexcept;
    TXmlDocument& operator=(TXmlDocument&&) noexcept;
    ~TXmlDocument();

    // The text (all text below it, or an attribute's value) of each node
    // that the XPath expression selects, in document order. A faulty
    // expression raises TlyError.
    QStringList SelectTexts(const QString& xpath, const TVariables& variables = {}) const;
    // The first of those texts; empty when nothing is selected.
    QString SelectText(const QString& xpath, const TVariables& variables = {}) const;
    // Whether the expression selects anything.
    bool Contains(const QString& xpath, const TVariables& variables = {}) const;

    // A value written into XML text or a quoted attribute: & < > " ' escaped.
    static QString Escape(const QString& text);

  private:
    TXmlDocument();
    std::unique_ptr<pugi::xml_document> document_;
};

}  // namespace tly
