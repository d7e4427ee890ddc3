// Typed access to the settings tree under a storage root, the way every
// program of the suite reads and writes its settings:
//   text     a text value, as stored;
//   Boolean  a text value written "TRUE" or "FALSE"; read, in any letter case,
//            "TRUE"/"YES"/"Y" as true and "FALSE"/"NO"/"N" as false, any other
//            content as a decimal integer (not 0 is true), else the default;
//   integer  a DWORD value, 32-bit signed;
//   number   a 10-byte binary value (ExtendedFloat.h);
//   list     a subkey of the value's name with the DWORD "Count" and the texts
//            "Item0" ... "Item<Count-1>"; a reader stops after the last item
//            that exists (a missing one before it reads as empty).
// A missing value reads as the caller's default. A value of another kind than
// the reader expects is a settings error (TlyError). Paths follow
// SettingsPath.h; missing keys are created when a value is written.
#pragma once

#include "HiveKey.h"
#include "SettingsHive.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tly {

// The process-wide settings root that every store created later takes; each
// program's main sets it before any form or data module exists.
void SetSettingsRoot(const QString& root);
QString SettingsRoot();

// Reads typed values from one tree (a snapshot of the hive).
class SettingsReader {
  public:
    SettingsReader(const HiveKey& hiveRoot, const QString& root);

    const QStringList& RootParts() const { return rootParts_; }

    bool ValueExists(const QString& path) const;
    bool KeyExists(const QString& path) const;

    QString ReadString(const QString& path, const QString& defaultValue = {}) const;
    bool ReadBoolean(const QString& path, bool defaultValue) const;
    int ReadInteger(const QString& path, int defaultValue) const;
    double ReadFloat(const QString& path, double defaultValue) const;
    QStringList ReadStringList(const QString& path, const QStringList& defaultValue = {}) const;

    // Names of the subkeys and values of the key that `path` names.
    QStringList ReadKeyNames(const QString& path) const;
    QStringList ReadValueNames(const QString& path) const;

    // How many entries of an indexed list under the key `keyPath` to read
    // when the list says it holds `count`: one past the highest index below
    // `count` among the values named <prefix><index> (decimal, no leading
    // zero, any of `prefixes`), so that a huge count reads only what exists.
    int IndexedEntryCount(const QString& keyPath, const QStringList& prefixes, int count) const;

    // The Boolean words of the settings, for one stored text.
    static std::optional<bool> BooleanFromText(const QString& text);

  protected:
    // The key and the value name that `path` names; nullptr key when missing.
    std::pair<const HiveKey*, QString> Locate(const QString& path) const;
    const HiveValue* Find(const QString& path) const;

    const HiveKey& hiveRoot_;
    QStringList rootParts_;
};

// Reads and writes typed values in one tree inside a batch.
class SettingsWriter : public SettingsReader {
  public:
    SettingsWriter(HiveKey& hiveRoot, const QString& root);

    void WriteString(const QString& path, const QString& value);
    void WriteBoolean(const QString& path, bool value);
    void WriteInteger(const QString& path, int value);
    void WriteFloat(const QString& path, double value);
    // Writes Count and the items, and deletes the Item values of a longer
    // earlier list; other values of the list's key stay.
    void WriteStringList(const QString& path, const QStringList& items);
    void WriteBinary(const QString& path, const QByteArray& bytes);
    void WriteDWord(const QString& path, std::uint32_t value);

    bool DeleteValue(const QString& path);
    bool DeleteKey(const QString& path);

  private:
    HiveKey& KeyFor(const QString& path, QString& valueName);
    void Set(const QString& path, HiveValue value);

    HiveKey& writableRoot_;
};

// A hive file with a storage root. Every read loads the file as it stands
// now, so changes by other processes show at once; `Snapshot` reads several
// values from one consistent state. Every write is one atomic batch; `Batch`
// groups several.
class SettingsStore {
  public:
    explicit SettingsStore(const QString& hivePath = SettingsHive::DefaultPath(),
                           const QString& root = SettingsRoot());

    const SettingsHive& Hive() const { return hive_; }
    const QString& Root() const { return root_; }

    // A consistent view of the hive now.
    class Snapshot {
      public:
        Snapshot(std::unique_ptr<HiveKey> tree, const QString& root)
            : tree_(std::move(tree)), reader_(*tree_, root) {}
        const SettingsReader& operator*() const { return reader_; }
        const SettingsReader* operator->() const { return &reader_; }

      private:
        std::unique_ptr<HiveKey> tree_;
        SettingsReader reader_;
    };
    Snapshot Read() const;

    QString ReadString(const QString& path, const QString& defaultValue = {}) const;
    bool ReadBoolean(const QString& path, bool defaultValue) const;
    int ReadInteger(const QString& path, int defaultValue) const;
    double ReadFloat(const QString& path, double defaultValue) const;
    QStringList ReadStringList(const QString& path, const QStringList& defaultValue = {}) const;

    void WriteString(const QString& path, const QString& value);
    void WriteBoolean(const QString& path, bool value);
    void WriteInteger(const QString& path, int value);
    void WriteFloat(const QString& path, double value);
    void WriteStringList(const QString& path, const QStringList& items);

    // Runs `change` on the current tree and writes the result in one atomic
    // step; nothing is written when it throws.
    void Batch(const std::function<void(SettingsWriter&)>& change);

  private:
    SettingsHive hive_;
    QString root_;
};

// The text value `valueName` directly under the settings root of the hive
// in use, read now; a missing or empty value raises "<valueName> is not
// configured".
QString RequiredRootText(const QString& valueName);

}  // namespace tly
