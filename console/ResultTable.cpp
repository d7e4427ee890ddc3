#include "ResultTable.h"

#include "HtmlText.h"

namespace tly::console {

TResultTable::TResultTable(const std::vector<Header>& headers) {
    html_ = QStringLiteral(
        "<table cellpadding=\"1\" cellspacing=\"1\" id=\"resultTable\" "
        "class=\"sortable datatable\"><thead><tr>");
    for (const Header& header : headers) {
        html_ += header.centred ? QStringLiteral("<td class=\"ui-widget-header\" align=\"center\">")
                                : QStringLiteral("<td class=\"ui-widget-header\">");
        html_ += HtmlEscape(header.text) + QStringLiteral("</td>");
    }
    html_ += QStringLiteral("</tr></thead><tbody>");
}

void TResultTable::BeginRow() {
    html_ += QStringLiteral("<tr>");
}

void TResultTable::BeginClickableRow(const QString& target) {
    html_ += QStringLiteral("<tr class=\"clickableRow\" href=\"") + HtmlEscape(target) +
             QStringLiteral("\">");
}

void TResultTable::EndRow() {
    html_ += QStringLiteral("</tr>");
}

void TResultTable::PlainCell(const QString& text) {
    html_ += QStringLiteral("<td>") + HtmlEscape(text) + QStringLiteral("</td>");
}

void TResultTable::RightCell(const QString& text) {
    html_ += QStringLiteral("<td align=\"right\">") + HtmlEscape(text) + QStringLiteral("</td>");
}

void TResultTable::CentredCell(const QString& text) {
    html_ += QStringLiteral("<td align=\"center\">") + HtmlEscape(text) + QStringLiteral("</td>");
}

void TResultTable::ImageCell(const QString& name) {
    html_ += QStringLiteral("<td align=\"center\"><img src=\"images/") + HtmlEscape(name) +
             QStringLiteral(".png\"></img></td>");
}

void TResultTable::ImageCell(const QString& name, const QString& title) {
    const QString t = HtmlEscape(title);
    html_ += QStringLiteral("<td align=\"center\"><img title=\"") + t +
             QStringLiteral("\" alt=\"") + t + QStringLiteral("\" src=\"images/") +
             HtmlEscape(name) + QStringLiteral(".png\"></img></td>");
}

void TResultTable::FlagCell(int value) {
    html_ += value == 1
                 ? QStringLiteral("<td align=\"center\"><img src=\"images/C.png\"></img></td>")
                 : QStringLiteral("<td></td>");
}

void TResultTable::LinkCell(const QString& target) {
    html_ += QStringLiteral("<td align=\"center\"><a href=\"") + HtmlEscape(target) +
             QStringLiteral(
                 "\"><img title=\"View Detailed Log\" alt=\"View Detailed Log\" "
                 "src=\"images/script.png\"></img></a></td>");
}

QString TResultTable::Finish() {
    if (!finished_) {
        html_ += QStringLiteral("</tbody></table>");
        finished_ = true;
    }
    return html_;
}

}  // namespace tly::console
