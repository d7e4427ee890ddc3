// The editor behind "Build Connection": the items of a connection string as
// rows of key and value; the result is the items joined again, each value
// quoted where the string's syntax needs it.
#pragma once

#include "odbc/ConnectionStringText.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QTableWidget;

namespace tly::options {

// "key=value;key=value" with every value quoted (QuoteConnectionValue);
// rows with an empty key are left out.
QString JoinConnectionItems(const std::vector<ConnectionStringItem>& items);

class ConnectionEditorDlg : public QDialog {
    Q_OBJECT

  public:
    explicit ConnectionEditorDlg(const QString& connectionString, QWidget* parent = nullptr);

    std::vector<ConnectionStringItem> Items() const;
    QString ConnectionString() const { return JoinConnectionItems(Items()); }
    QTableWidget* Grid() const { return grid_; }
    void AddRow(const QString& key = {}, const QString& value = {});
    void DeleteCurrentRow();

    // Runs the editor modally; the edited string, or nothing when cancelled.
    static std::optional<QString> Edit(QWidget* parent, const QString& connectionString);

  private:
    QTableWidget* grid_;
};

}  // namespace tly::options
