#include "ResultTable.h"

#include "HtmlText.h"

namespace tly::console {

TResultTable::TResultTable(const std::vector<Header>& headers)
    : columns_(static_cast<int>(headers.size())) {
    AppendBytes(html_,
                QLatin1String("<table cellpadding=\"1\" cellspacing=\"1\" id=\"resultTable\" "
                              "class=\"sortable datatable\"><thead><tr>"));
    for (const Header& header : headers) {
        AppendBytes(html_, header.centred
                               ? QLatin1String("<td class=\"ui-widget-header\" align=\"center\">")
                               : QLatin1String("<td class=\"ui-widget-header\">"));
        AppendHtmlEscaped(html_, header.text);
        AppendBytes(html_, QLatin1String("</td>"));
    }
    AppendBytes(html_, QLatin1String("</tr></thead><tbody>"));
}

void TResultTable::BeginRow() {
    AppendBytes(html_, QLatin1String("<tr>"));
}

namespace {

const QLatin1String kClickableRowOpen("<tr class=\"clickableRow\" href=\"");
const QLatin1String kClickableRowClose("\">");
const QLatin1String kLinkOpen("<td align=\"center\"><a href=\"");
const QLatin1String kLinkClose(
    "\"><img title=\"View Detailed Log\" alt=\"View Detailed Log\" "
    "src=\"images/script.png\"></img></a></td>");

}  // namespace

template <typename Piece>
void TResultTable::Wrap(QLatin1String open, std::initializer_list<Piece> pieces,
                        QLatin1String close) {
    AppendBytes(html_, open);
    // Escaping works character by character, so the pieces escaped one after
    // the other give the joined text escaped.
    for (Piece piece : pieces) {
        AppendHtmlEscaped(html_, piece);
    }
    AppendBytes(html_, close);
}

void TResultTable::BeginClickableRow(const QString& target) {
    BeginClickableRow({QStringView(target)});
}

void TResultTable::BeginClickableRow(std::initializer_list<QStringView> target) {
    Wrap(kClickableRowOpen, target, kClickableRowClose);
}

void TResultTable::BeginClickableRow(std::initializer_list<QByteArrayView> utf8Target) {
    Wrap(kClickableRowOpen, utf8Target, kClickableRowClose);
}

void TResultTable::StreamTo(Sink sink) {
    sink_ = std::move(sink);
}

void TResultTable::EndRow() {
    AppendBytes(html_, QLatin1String("</tr>"));
    // Rows go out in pieces of about this many bytes.
    constexpr qsizetype kPiece = 32 * 1024;
    if (sink_ && html_.size() >= kPiece) {
        sink_(html_);
        html_.resize(0);  // keeps its room for the next rows
    }
}

void TResultTable::Cell(QLatin1String open, QStringView text, QLatin1String close) {
    AppendBytes(html_, open);
    AppendHtmlEscaped(html_, text);
    AppendBytes(html_, close);
}

void TResultTable::Cell(QLatin1String open, QByteArrayView utf8, QLatin1String close) {
    AppendBytes(html_, open);
    AppendHtmlEscaped(html_, utf8);
    AppendBytes(html_, close);
}

void TResultTable::ImageCell(const QString& name, const QString& title) {
    AppendBytes(html_, QLatin1String("<td align=\"center\"><img title=\""));
    AppendHtmlEscaped(html_, title);
    AppendBytes(html_, QLatin1String("\" alt=\""));
    AppendHtmlEscaped(html_, title);
    AppendBytes(html_, QLatin1String("\" src=\"images/"));
    AppendHtmlEscaped(html_, name);
    AppendBytes(html_, QLatin1String(".png\"></img></td>"));
}

void TResultTable::FlagCell(int value) {
    AppendBytes(html_,
                value == 1
                    ? QLatin1String("<td align=\"center\"><img src=\"images/C.png\"></img></td>")
                    : QLatin1String("<td></td>"));
}

void TResultTable::LinkCell(const QString& target) {
    LinkCell({QStringView(target)});
}

void TResultTable::LinkCell(std::initializer_list<QStringView> target) {
    Wrap(kLinkOpen, target, kLinkClose);
}

void TResultTable::LinkCell(std::initializer_list<QByteArrayView> utf8Target) {
    Wrap(kLinkOpen, utf8Target, kLinkClose);
}

void TResultTable::SetFootNote(const QString& text) {
    footNote_ = text;
}

QByteArray TResultTable::FinishUtf8() {
    if (!finished_) {
        AppendBytes(html_, QLatin1String("</tbody>"));
        if (!footNote_.isEmpty()) {
            AppendBytes(html_, "<tfoot><tr class=\"leftOut\"><td colspan=\"" +
                                   QByteArray::number(columns_) + "\">");
            AppendHtmlEscaped(html_, footNote_);
            AppendBytes(html_, QLatin1String("</td></tr></tfoot>"));
        }
        AppendBytes(html_, QLatin1String("</table>"));
        finished_ = true;
    }
    return html_;
}

}  // namespace tly::console
