#include "ResultTable.h"

#include "HtmlText.h"

namespace tly::console {

TResultTable::TResultTable(const std::vector<Header>& headers)
    : columns_(static_cast<int>(headers.size())) {
    html_ += QLatin1String(
        "<table cellpadding=\"1\" cellspacing=\"1\" id=\"resultTable\" "
        "class=\"sortable datatable\"><thead><tr>");
    for (const Header& header : headers) {
        html_ += header.centred ? QLatin1String("<td class=\"ui-widget-header\" align=\"center\">")
                                : QLatin1String("<td class=\"ui-widget-header\">");
        AppendHtmlEscaped(html_, header.text);
        html_ += QLatin1String("</td>");
    }
    html_ += QLatin1String("</tr></thead><tbody>");
}

void TResultTable::BeginRow() {
    html_ += QLatin1String("<tr>");
}

void TResultTable::BeginClickableRow(const QString& target) {
    html_ += QLatin1String("<tr class=\"clickableRow\" href=\"");
    AppendHtmlEscaped(html_, target);
    html_ += QLatin1String("\">");
}

void TResultTable::BeginClickableRow(std::initializer_list<QStringView> target) {
    html_ += QLatin1String("<tr class=\"clickableRow\" href=\"");
    AppendEscaped(target);
    html_ += QLatin1String("\">");
}

void TResultTable::AppendEscaped(std::initializer_list<QStringView> pieces) {
    // Escaping works character by character, so the pieces escaped one after
    // the other give the joined text escaped.
    for (QStringView piece : pieces) {
        AppendHtmlEscaped(html_, piece);
    }
}

void TResultTable::StreamTo(Sink sink) {
    sink_ = std::move(sink);
}

void TResultTable::EndRow() {
    html_ += QLatin1String("</tr>");
    // Rows go out in pieces of about this many characters.
    constexpr qsizetype kPiece = 32 * 1024;
    if (sink_ && html_.size() >= kPiece) {
        sink_(html_);
        html_.resize(0);  // keeps its room for the next rows
    }
}

void TResultTable::Cell(QLatin1String open, QStringView text) {
    html_ += open;
    AppendHtmlEscaped(html_, text);
    html_ += QLatin1String("</td>");
}

void TResultTable::PlainCell(const QString& text) {
    Cell(QLatin1String("<td>"), text);
}

void TResultTable::RightCell(const QString& text) {
    Cell(QLatin1String("<td align=\"right\">"), text);
}

void TResultTable::CentredCell(const QString& text) {
    Cell(QLatin1String("<td align=\"center\">"), text);
}

void TResultTable::ImageCell(const QString& name) {
    html_ += QLatin1String("<td align=\"center\"><img src=\"images/");
    AppendHtmlEscaped(html_, name);
    html_ += QLatin1String(".png\"></img></td>");
}

void TResultTable::ImageCell(const QString& name, const QString& title) {
    html_ += QLatin1String("<td align=\"center\"><img title=\"");
    AppendHtmlEscaped(html_, title);
    html_ += QLatin1String("\" alt=\"");
    AppendHtmlEscaped(html_, title);
    html_ += QLatin1String("\" src=\"images/");
    AppendHtmlEscaped(html_, name);
    html_ += QLatin1String(".png\"></img></td>");
}

void TResultTable::FlagCell(int value) {
    html_ += value == 1
                 ? QLatin1String("<td align=\"center\"><img src=\"images/C.png\"></img></td>")
                 : QLatin1String("<td></td>");
}

void TResultTable::LinkCell(const QString& target) {
    html_ += QLatin1String("<td align=\"center\"><a href=\"");
    AppendHtmlEscaped(html_, target);
    html_ += QLatin1String(
        "\"><img title=\"View Detailed Log\" alt=\"View Detailed Log\" "
        "src=\"images/script.png\"></img></a></td>");
}

void TResultTable::LinkCell(std::initializer_list<QStringView> target) {
    html_ += QLatin1String("<td align=\"center\"><a href=\"");
    AppendEscaped(target);
    html_ += QLatin1String(
        "\"><img title=\"View Detailed Log\" alt=\"View Detailed Log\" "
        "src=\"images/script.png\"></img></a></td>");
}

void TResultTable::SetFootNote(const QString& text) {
    footNote_ = text;
}

QString TResultTable::Finish() {
    if (!finished_) {
        html_ += QLatin1String("</tbody>");
        if (!footNote_.isEmpty()) {
            html_ += QStringLiteral("<tfoot><tr class=\"leftOut\"><td colspan=\"%1\">")
                         .arg(columns_);
            AppendHtmlEscaped(html_, footNote_);
            html_ += QLatin1String("</td></tr></tfoot>");
        }
        html_ += QLatin1String("</table>");
        finished_ = true;
    }
    return html_;
}

}  // namespace tly::console
