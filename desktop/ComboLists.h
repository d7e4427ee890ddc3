// Combo boxes of the connection pages: sorted lists that keep the typed text,
// the SQL Server database list, and the type box that takes no typing.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QEvent;
class QWidget;

namespace tly::desktop {

// An editable combo box that inserts typed entries in alphabetical order.
QComboBox* SortedCombo(QWidget* parent, const char* name);

// Replaces the items, sorted ignoring case, keeping the typed text.
void SetSortedItems(QComboBox* combo, QStringList items);

// Fills `databases` with the databases of a SQL Server; on failure shows the
// error (without the password) and leaves the list as it is.
void FillSqlServerDatabases(QWidget* parent, QComboBox* databases, const QString& server,
                            const QString& user, const QString& password);

// A key press that would type a character (a choice-only box drops it).
bool IsTypingKeyPress(const QEvent* event);

}  // namespace tly::desktop
