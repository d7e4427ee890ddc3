// One key of the settings hive in memory: its values and its subkeys. Names
// are compared ignoring letter case and kept as first written.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace tly {

// The three kinds of value that the hive holds.
enum class HiveValueKind { Text, DWord, Binary };

struct HiveValue {
    QString name;
    std::variant<QString, std::uint32_t, QByteArray> data;

    HiveValueKind Kind() const { return static_cast<HiveValueKind>(data.index()); }
    bool operator==(const HiveValue& other) const = default;
};

class HiveKey {
  public:
    explicit HiveKey(QString name = {});
    HiveKey(const HiveKey&) = delete;
    HiveKey& operator=(const HiveKey&) = delete;

    const QString& Name() const { return name_; }

    // Subkeys, in the order they were created.
    const HiveKey* FindKey(const QString& name) const;
    HiveKey* FindKey(const QString& name);
    // The subkey of that name, created when missing. Throws TlyError for a
    // name that a key cannot carry (empty, a backslash, control characters).
    HiveKey& CreateKey(const QString& name);
    bool DeleteKey(const QString& name);
    const std::vector<std::unique_ptr<HiveKey>>& Keys() const { return keys_; }

    // A key reached by walking `parts` from here; nullptr when one is missing.
    const HiveKey* FindPath(const QStringList& parts) const;
    HiveKey* FindPath(const QStringList& parts);
    HiveKey& CreatePath(const QStringList& parts);

    // Values, in the order they were created.
    const HiveValue* FindValue(const QString& name) const;
    // Sets or replaces the value; an existing value keeps its name as written.
    void SetValue(HiveValue value);
    bool DeleteValue(const QString& name);
    const std::vector<HiveValue>& Values() const { return values_; }

    // Copies every value and subkey of `other` into this key (import).
    void Merge(const HiveKey& other);

    // True when a key may carry the name: not empty, no backslash and no
    // control character.
    static bool IsValidKeyName(const QString& name);

  private:
    static QString Fold(const QString& name) { return name.toCaseFolded(); }
    void ReindexValues();
    void ReindexKeys();

    QString name_;
    std::vector<HiveValue> values_;
    QHash<QString, std::size_t> valueIndex_;  // folded name -> position in values_
    std::vector<std::unique_ptr<HiveKey>> keys_;
    QHash<QString, std::size_t> keyIndex_;  // folded name -> position in keys_
};

}  // namespace tly
