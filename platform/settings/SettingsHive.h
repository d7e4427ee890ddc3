// The settings hive file: one text file holding the whole key tree
// (HiveFormat.h). Readers load the file as it stands; a batch of writes locks
// the file, reads it again, applies the changes, writes a temporary file
// beside it and renames that over the hive, so a reader sees either the old
// or the new tree, never half of one.
#pragma once

#include "HiveKey.h"

#include <QString>

#include <functional>
#include <memory>

namespace tly {

class SettingsHive {
  public:
    // TESSALY_REGISTRY, else /etc/tessaly/hklm.reg.
    static QString DefaultPath();

    explicit SettingsHive(QString path = DefaultPath());

    const QString& Path() const { return path_; }
    QString TemporaryPath() const { return path_ + QStringLiteral(".tmp"); }

    // The whole tree; a missing file is an empty hive. Throws TlyError when
    // the file is world-writable, cannot be read or is malformed.
    std::unique_ptr<HiveKey> Load() const;
    // The file's bytes as Load reads them (empty for a missing file), with
    // the same checks; for a reader that keeps what it found in one state of
    // the file and parses only a changed one.
    QByteArray LoadBytes() const;
    // The tree of bytes that LoadBytes gave.
    std::unique_ptr<HiveKey> Parse(const QByteArray& bytes) const;

    // One atomic batch: `change` edits the current tree, which is then
    // written. When `change` throws, or writing fails, the hive is left as
    // it was and the error propagates (TlyError for file errors). A new
    // hive is created with mode 0640, its folder when missing.
    void Update(const std::function<void(HiveKey& root)>& change);

  private:
    QString path_;
};

}  // namespace tly
