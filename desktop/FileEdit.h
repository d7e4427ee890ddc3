// A text field with a browse button that picks a file or a folder through
// the desktop's dialogs (DesktopUi.h).
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace tly::desktop {

class FileEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ Text WRITE SetText)

  public:
    enum class Kind { File, Folder };
    FileEdit(Kind kind, QWidget* parent = nullptr);

    QString Text() const { return edit_->text(); }
    void SetText(const QString& text) { edit_->setText(text); }
    // The file dialog's filter, in Qt's form.
    void SetFilter(const QString& filter) { filter_ = filter; }
    QString Filter() const { return filter_; }
    void SetReadOnly(bool readOnly);
    QLineEdit* Edit() const { return edit_; }
    QToolButton* BrowseButton() const { return button_; }
    // Runs the dialog and takes its answer unless cancelled.
    void Browse();

  private:
    Kind kind_;
    QLineEdit* edit_;
    QToolButton* button_;
    QString filter_;
};

}  // namespace tly::desktop
