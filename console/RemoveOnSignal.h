// Paths that are removed when the process is ended by SIGINT, SIGTERM or
// SIGHUP while an object of this class names them: temporary copies of a
// repository (passwords included) and half-written archives must not
// outlive an interrupted run. A folder is removed with the files in it (one
// level). While any object lives, the three signals run a handler that
// removes the paths and then hands the signal to the action that was in
// place before (by default ending the process).
#pragma once

#include <QString>

namespace tly::console {

class TRemoveOnSignal {
  public:
    explicit TRemoveOnSignal(const QString& path);
    ~TRemoveOnSignal();
    TRemoveOnSignal(const TRemoveOnSignal&) = delete;
    TRemoveOnSignal& operator=(const TRemoveOnSignal&) = delete;

  private:
    friend class TSignalSafeFolder;
    TRemoveOnSignal() = default;
    int slot_ = -1;
};

// A private temporary folder (0700, named after the program) that is removed
// with its files when the object goes, and by the three signals from the
// moment it exists: its name is claimed for removal before the folder is
// made, so no signal finds it made but not yet claimed.
class TSignalSafeFolder {
  public:
    TSignalSafeFolder();
    ~TSignalSafeFolder();
    TSignalSafeFolder(const TSignalSafeFolder&) = delete;
    TSignalSafeFolder& operator=(const TSignalSafeFolder&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; }
    QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    QString errorString() const { return error_; }

  private:
    TRemoveOnSignal remove_;
    QString path_;
    QString error_;
};

}  // namespace tly::console
