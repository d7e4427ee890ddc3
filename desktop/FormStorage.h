// The form storage of a dialog: loads and stores a list of control-and-
// property entries ("cbABD.Checked") under one key of the settings tree, each
// as the value objectName + "_" + property, and optionally the window's
// placement and focused control.
//
// Properties and their value kinds:
//   Text       text     QLineEdit, QComboBox (current text), FileEdit
//   Checked    Boolean  QAbstractButton
//   ItemIndex  integer  QComboBox, RadioGroup
//   Value      number   QSpinBox, QDoubleSpinBox
//   Items      list     QComboBox, QListWidget (their items)
//   Lines      list     QPlainTextEdit (one item per line)
//
// Load: nothing when `FormVersion` is below 0; else the placement first, then
// every entry whose value exists (lists cleared and refilled, a combo box's
// items before its text), then the focused control. A value of another kind
// than its entry's keeps the control's content; the load reports all such
// values in one error message.
// Store: every entry's value, then `FormVersion` = 0, then the placement, in
// one atomic batch; a failure throws TlyError and writes nothing.
#pragma once

#include "SettingsStore.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace tly::desktop {

class FormStorage {
  public:
    struct Options {
        bool placement = false;      // ShowCmd, Flags, PixelsPerInch, MinMaxPos, NormPos
        bool activeControl = false;  // ActiveControl
    };

    FormStorage(QWidget* form, QStringList entries, Options options);
    FormStorage(QWidget* form, QStringList entries) : FormStorage(form, std::move(entries), {}) {}

    void SetStore(SettingsStore* store) { store_ = store; }
    SettingsStore* Store() const { return store_; }
    // The key, a path from the storage root ("\TAppPropDlgFrm").
    void SetKeyPath(const QString& keyPath) { keyPath_ = keyPath; }
    const QString& KeyPath() const { return keyPath_; }
    const QStringList& Entries() const { return entries_; }

    // The value name of an entry: "cbABD.Checked" -> "cbABD_Checked".
    static QString ValueName(const QString& entry);
    // The entry of a value name: "cbABD_Checked" -> "cbABD.Checked".
    static QString EntryOf(const QString& valueName);
    // A control's property as the storage reads and writes it (QString,
    // bool, int, double or QStringList); TlyError for a property the control
    // does not have.
    static QVariant ControlValue(QWidget* control, const QString& property);
    static void SetControlValue(QWidget* control, const QString& property, const QVariant& value);

    // Returns false when nothing was loaded (FormVersion below 0).
    bool Load();
    void Save();

    // Runs after every load (the dialog's restore-placement hook).
    std::function<void()> OnRestorePlacement;
    // Receives the one message of a load that met values of the wrong kind;
    // by default the desktop's error box.
    std::function<void(const QString&)> OnLoadError;

  private:
    QString PathOf(const QString& valueName) const;
    QWidget* Control(const QString& entry) const;
    void LoadPlacement(const SettingsReader& reader);
    void WritePlacement(SettingsWriter& writer) const;

    QPointer<QWidget> form_;
    QStringList entries_;
    Options options_;
    SettingsStore* store_ = nullptr;
    QString keyPath_;
};

}  // namespace tly::desktop
