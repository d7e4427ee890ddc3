// The configured log folder ("\TAppPropDlgFrm\LogDir_Text") as the only
// place whose files the console shows. Log file paths come from repository
// rows; a path is opened only when, with every link resolved, it names a
// regular file inside that folder. Anything else counts as not found.
#pragma once

#include <QString>

#include <optional>

namespace tly::console {

class TLogFolder {
  public:
    // The folder as stored in the settings ("<CommonDocumentsDir>" and
    // surrounding quotes allowed, "\" read as "/"); empty: no folder, and
    // no file is shown.
    explicit TLogFolder(const QString& storedFolder);
    // The folder of the current settings (TESSALY_REGISTRY).
    static TLogFolder FromSettings();

    // The resolved path of a stored log file path when it names a regular
    // file inside the folder; nothing otherwise.
    std::optional<QString> Resolve(const QString& storedPath) const;

    // The folder with its links resolved; empty when it does not exist.
    const QString& Folder() const { return folder_; }

  private:
    QString folder_;
};

}  // namespace tly::console
