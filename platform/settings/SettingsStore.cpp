/*
 * Maps typed settings onto hive values, addressed by paths that are resolved against a settings
 * root. A SettingsReader looks values up in a loaded tree; a SettingsWriter adds changes to that
 * tree and creates keys as needed. SettingsStore ties both to the file: each read loads a fresh
 * snapshot, and each write runs as a batch inside SettingsHive::Update. Booleans are stored as
 * text, integers as DWORDs, floats as binary values, and lists as a key holding a count and
 * numbered items.
 */
#include "SettingsStore.h"

#include "ExtendedFloat.h"
#include "SettingsPath.h"
#include "SettingsTree.h"
#include "TlyError.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace tly {
namespace {

QMutex rootLock;                     // guards processRoot
// A root set to an empty text is not the same as unset: it resolves to no names and so stands for
// the hive root.
std::optional<QString> processRoot;  // unset: the suite's settings root

const QString kCount = QStringLiteral("Count");
const QString kItem = QStringLiteral("Item");

[[noreturn]] void WrongKind(const QString& path, const char* expected) {
    throw TlyError(QStringLiteral("Invalid data type of the registry value \"%1\" (%2 expected)")
                       .arg(path, QLatin1String(expected)));
}

}  // namespace

void SetSettingsRoot(const QString& root) {
    QMutexLocker guard(&rootLock);
    processRoot = root;
}

// Returns a copy made under the lock, so a later SetSettingsRoot does not alter a root already
// handed out.
QString SettingsRoot() {
    QMutexLocker guard(&rootLock);
    return processRoot.value_or(settings::kSettingsRoot);
}

// ---------------------------------------------------------------------------
// SettingsReader
// ---------------------------------------------------------------------------

SettingsReader::SettingsReader(const HiveKey& hiveRoot, const QString& root)
    : hiveRoot_(hiveRoot), rootParts_(ResolveSettingsPath({}, root)) {}

// Splits the resolved path into key and value name: with root A\B, "\C\D" gives the key A\B\C and
// the name D. The key pointer is null when there is no such key, which Find passes on as a missing
// value.
std::pair<const HiveKey*, QString> SettingsReader::Locate(const QString& path) const {
    QStringList parts = ResolveSettingsPath(rootParts_, path);
    const QString name = parts.isEmpty() ? QString() : parts.takeLast();
    return {hiveRoot_.FindPath(parts), name};
}

const HiveValue* SettingsReader::Find(const QString& path) const {
    const auto [key, name] = Locate(path);
    return key == nullptr ? nullptr : key->FindValue(name);
}

bool SettingsReader::ValueExists(const QString& path) const {
    return Find(path) != nullptr;
}

bool SettingsReader::KeyExists(const QString& path) const {
    return hiveRoot_.FindPath(ResolveSettingsPath(rootParts_, path)) != nullptr;
}

// The default stands in only for a missing value. One of another kind throws, so a damaged setting
// is not silently read as its default.
QString SettingsReader::ReadString(const QString& path, const QString& defaultValue) const {
    const HiveValue* value = Find(path);
    if (value == nullptr) {
        return defaultValue;
    }
    if (value->Kind() != HiveValueKind::Text) {
        WrongKind(path, "text");
    }
    return std::get<QString>(value->data);
}

// Tries the words first, then a decimal number: "yes" and "-3" give true, "n" and "0" give false.
// Other text, or a number too large for int such as "2147483648", gives no result, and the caller
// chooses.
std::optional<bool> SettingsReader::BooleanFromText(const QString& text) {
    for (const char* word : {"TRUE", "YES", "Y"}) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    for (const char* word : {"FALSE", "NO", "N"}) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (ok) {
        return number != 0;
    }
    return std::nullopt;
}

bool SettingsReader::ReadBoolean(const QString& path, bool defaultValue) const {
    const HiveValue* value = Find(path);
    if (value == nullptr) {
        return defaultValue;
    }
    if (value->Kind() != HiveValueKind::Text) {
        WrongKind(path, "text");
    }
    // Unlike a wrong kind, text that is no boolean does not throw but yields the default.
    return BooleanFromText(std::get<QString>(value->data)).value_or(defaultValue);
}

int SettingsReader::ReadInteger(const QString& path, int defaultValue) const {
    const HiveValue* value = Find(path);
    if (value == nullptr) {
        return defaultValue;
    }
    if (value->Kind() != HiveValueKind::DWord) {
        WrongKind(path, "DWORD");
    }
    // The 32 bits are taken as a signed number, so 0xFFFFFFFF reads as -1, the reverse of
    // WriteInteger.
    return static_cast<int>(std::get<std::uint32_t>(value->data));
}

double SettingsReader::ReadFloat(const QString& path, double defaultValue) const {
    const HiveValue* value = Find(path);
    if (value == nullptr) {
        return defaultValue;
    }
    // The kind is tested first, because std::get throws its own exception when the value holds
    // another type.
    if (value->Kind() != HiveValueKind::Binary ||
        std::get<QByteArray>(value->data).size() != kExtendedSize) {
        WrongKind(path, "10-byte binary");
    }
    return DecodeExtended(std::get<QByteArray>(value->data));
}

QStringList SettingsReader::ReadStringList(const QString& path,
                                           const QStringList& defaultValue) const {
    // The count value decides whether the list exists. A list stored with count 0 therefore reads
    // as empty and does not fall back to the default.
    if (!ValueExists(path + QLatin1Char('\\') + kCount)) {
        return defaultValue;
    }
    const int count =
        IndexedEntryCount(path, {kItem}, ReadInteger(path + QLatin1Char('\\') + kCount, 0));
    QStringList items;
    // A gap in the numbering keeps its place: with a count of 5 but only Item0 and Item2 stored,
    // the result has three items, the middle one empty.
    for (int i = 0; i < count; ++i) {
        items.append(ReadString(path + QLatin1Char('\\') + kItem + QString::number(i)));
    }
    return items;
}

// Returns the highest index in use plus one, limited by `count`. It walks the values that exist
// instead of trying every index, so a huge stored count costs no extra time. With prefixes VN and
// VV, a count of 10 and the values VN0, VV3 and VN12, the result is 4, as 12 is out of range.
int SettingsReader::IndexedEntryCount(const QString& keyPath, const QStringList& prefixes,
                                      int count) const {
    const HiveKey* key = hiveRoot_.FindPath(ResolveSettingsPath(rootParts_, keyPath));
    if (key == nullptr || count <= 0) {
        return 0;
    }
    int entries = 0;
    for (const HiveValue& value : key->Values()) {
        for (const QString& prefix : prefixes) {
            if (!value.name.startsWith(prefix, Qt::CaseInsensitive)) {
                continue;
            }
            const QStringView digits = QStringView(value.name).mid(prefix.size());
            bool ok = false;
            const int index = digits.toInt(&ok, 10);
            // Comparing the number's own text with the digits drops forms such as "01" or "+1",
            // which callers never ask for since they build names with QString::number. As `index`
            // is below `count`, adding one cannot overflow.
            if (ok && index >= 0 && index < count && QString::number(index) == digits) {
                entries = std::max(entries, index + 1);
            }
        }
    }
    return entries;
}

QStringList SettingsReader::ReadKeyNames(const QString& path) const {
    QStringList names;
    // A missing key gives an empty list, the same as a key without subkeys.
    if (const HiveKey* key = hiveRoot_.FindPath(ResolveSettingsPath(rootParts_, path))) {
        for (const auto& sub : key->Keys()) {
            names.append(sub->Name());
        }
    }
    return names;
}

QStringList SettingsReader::ReadValueNames(const QString& path) const {
    QStringList names;
    if (const HiveKey* key = hiveRoot_.FindPath(ResolveSettingsPath(rootParts_, path))) {
        for (const HiveValue& value : key->Values()) {
            names.append(value.name);
        }
    }
    return names;
}

// ---------------------------------------------------------------------------
// SettingsWriter
// ---------------------------------------------------------------------------

SettingsWriter::SettingsWriter(HiveKey& hiveRoot, const QString& root)
    : SettingsReader(hiveRoot, root), writableRoot_(hiveRoot) {}

// Creates the missing keys on the way, unlike Locate, and hands back the last name through
// `valueName`. Use it only where a value will be stored, or empty keys remain.
HiveKey& SettingsWriter::KeyFor(const QString& path, QString& valueName) {
    QStringList parts = ResolveSettingsPath(rootParts_, path);
    valueName = parts.isEmpty() ? QString() : parts.takeLast();
    return writableRoot_.CreatePath(parts);
}

void SettingsWriter::Set(const QString& path, HiveValue value) {
    // The value arrives without a name; KeyFor fills it in from the path, which must happen before
    // the value is moved.
    HiveKey& key = KeyFor(path, value.name);
    key.SetValue(std::move(value));
}

void SettingsWriter::WriteString(const QString& path, const QString& value) {
    Set(path, HiveValue{{}, value});
}

void SettingsWriter::WriteBoolean(const QString& path, bool value) {
    // These words are among those that BooleanFromText accepts, so the value reads back unchanged.
    WriteString(path, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void SettingsWriter::WriteInteger(const QString& path, int value) {
    // Negative numbers wrap around, so -1 is stored as 0xFFFFFFFF.
    WriteDWord(path, static_cast<std::uint32_t>(value));
}

void SettingsWriter::WriteDWord(const QString& path, std::uint32_t value) {
    Set(path, HiveValue{{}, value});
}

void SettingsWriter::WriteFloat(const QString& path, double value) {
    WriteBinary(path, EncodeExtended(value));
}

void SettingsWriter::WriteBinary(const QString& path, const QByteArray& bytes) {
    Set(path, HiveValue{{}, bytes});
}

// Here the whole path names a key, not a value. The count and the items are stored first, then the
// items left over from a longer list are removed: writing two items over five deletes Item2 to
// Item4.
void SettingsWriter::WriteStringList(const QString& path, const QStringList& items) {
    HiveKey& key = writableRoot_.CreatePath(ResolveSettingsPath(rootParts_, path));
    key.SetValue(HiveValue{kCount, static_cast<std::uint32_t>(items.size())});
    for (qsizetype i = 0; i < items.size(); ++i) {
        key.SetValue(HiveValue{kItem + QString::number(i), items[i]});
    }
    // Matches only numbers without leading zeros, the form written above, so a value such as
    // "Item01" is left alone.
    static const QRegularExpression itemName(QStringLiteral("^Item(0|[1-9][0-9]*)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList stale;
    for (const HiveValue& value : key.Values()) {
        const auto match = itemName.match(value.name);
        if (match.hasMatch()) {
            bool ok = false;
            const qlonglong index = match.captured(1).toLongLong(&ok);
            // An index too large for qlonglong is certainly past the end and counts as stale too.
            if (!ok || index >= items.size()) {
                stale.append(value.name);
            }
        }
    }
    // The names are deleted only after the loop over the key's values has ended, so that loop does
    // not run while values are being removed.
    for (const QString& name : stale) {
        key.DeleteValue(name);
    }
}

bool SettingsWriter::DeleteValue(const QString& path) {
    QStringList parts = ResolveSettingsPath(rootParts_, path);
    const QString name = parts.isEmpty() ? QString() : parts.takeLast();
    // Looks the key up without creating it, so deleting from a missing key returns false and adds
    // nothing to the tree.
    HiveKey* key = writableRoot_.FindPath(parts);
    return key != nullptr && key->DeleteValue(name);
}

bool SettingsWriter::DeleteKey(const QString& path) {
    QStringList parts = ResolveSettingsPath(rootParts_, path);
    // The hive root has no parent to be deleted from.
    if (parts.isEmpty()) {
        return false;
    }
    const QString name = parts.takeLast();
    HiveKey* parent = writableRoot_.FindPath(parts);
    return parent != nullptr && parent->DeleteKey(name);
}

// ---------------------------------------------------------------------------
// SettingsStore
// ---------------------------------------------------------------------------

SettingsStore::SettingsStore(const QString& hivePath, const QString& root)
    : hive_(hivePath), root_(root) {}

// Loads and parses the file on every call. Take one snapshot for values that belong together,
// since a writer may replace the file between two calls.
SettingsStore::Snapshot SettingsStore::Read() const {
    return Snapshot(hive_.Load(), root_);
}

QString SettingsStore::ReadString(const QString& path, const QString& defaultValue) const {
    // The snapshot lives until the end of this statement; the result is returned by value and
    // outlasts it.
    return Read()->ReadString(path, defaultValue);
}
bool SettingsStore::ReadBoolean(const QString& path, bool defaultValue) const {
    return Read()->ReadBoolean(path, defaultValue);
}
int SettingsStore::ReadInteger(const QString& path, int defaultValue) const {
    return Read()->ReadInteger(path, defaultValue);
}
double SettingsStore::ReadFloat(const QString& path, double defaultValue) const {
    return Read()->ReadFloat(path, defaultValue);
}
QStringList SettingsStore::ReadStringList(const QString& path,
                                          const QStringList& defaultValue) const {
    return Read()->ReadStringList(path, defaultValue);
}

// The writer works on the tree read under the hive's lock, so `change` can read a value and write
// a new one based on it without losing another process's update. It must not keep the writer,
// which ends with the call. If it throws, none of its changes are saved.
void SettingsStore::Batch(const std::function<void(SettingsWriter&)>& change) {
    hive_.Update([&](HiveKey& root) {
        SettingsWriter writer(root, root_);
        change(writer);
    });
}

// Each single write locks, reads and rewrites the whole hive. Use one Batch for several values,
// which also makes them appear together.
void SettingsStore::WriteString(const QString& path, const QString& value) {
    Batch([&](SettingsWriter& w) { w.WriteString(path, value); });
}
void SettingsStore::WriteBoolean(const QString& path, bool value) {
    Batch([&](SettingsWriter& w) { w.WriteBoolean(path, value); });
}
void SettingsStore::WriteInteger(const QString& path, int value) {
    Batch([&](SettingsWriter& w) { w.WriteInteger(path, value); });
}
void SettingsStore::WriteFloat(const QString& path, double value) {
    Batch([&](SettingsWriter& w) { w.WriteFloat(path, value); });
}
void SettingsStore::WriteStringList(const QString& path, const QStringList& items) {
    Batch([&](SettingsWriter& w) { w.WriteStringList(path, items); });
}

QString RequiredRootText(const QString& valueName) {
    const QString value = SettingsStore().ReadString(QLatin1Char('\\') + valueName);
    // A stored empty text counts as not configured, just like a missing value.
    if (value.isEmpty()) {
        throw TlyError(valueName + QStringLiteral(" is not configured"));
    }
    return value;
}

}  // namespace tly
