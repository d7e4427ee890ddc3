/*
 * Keeps a tree of named keys, each with its values and subkeys in vectors that preserve creation
 * order. Beside each vector a hash maps the case-folded name to a position, and the lookups go
 * through it. Adding appends to both; deleting shifts the later positions, so the index is
 * rebuilt. Code that changes a vector must keep its index in step.
 */
#include "HiveKey.h"

#include "TlyError.h"

namespace tly {

HiveKey::HiveKey(QString name) : name_(std::move(name)) {}

bool HiveKey::IsValidKeyName(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    for (QChar c : name) {
        if (c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return false;
        }
    }
    return true;
}

const HiveKey* HiveKey::FindKey(const QString& name) const {
    const auto it = keyIndex_.constFind(Fold(name));
    return it == keyIndex_.cend() ? nullptr : keys_[*it].get();
}

HiveKey* HiveKey::FindKey(const QString& name) {
    // The cast is sound because this overload runs on a non-const key.
    return const_cast<HiveKey*>(static_cast<const HiveKey*>(this)->FindKey(name));
}

HiveKey& HiveKey::CreateKey(const QString& name) {
    if (HiveKey* existing = FindKey(name)) {
        return *existing;
    }
    if (!IsValidKeyName(name)) {
        throw TlyError(QStringLiteral("Invalid registry key name \"%1\"").arg(name));
    }
    keys_.push_back(std::make_unique<HiveKey>(name));
    keyIndex_.insert(Fold(name), keys_.size() - 1);
    // The reference survives later additions: the vector may move its pointers, but the key stays
    // where it is on the heap until it is deleted.
    return *keys_.back();
}

bool HiveKey::DeleteKey(const QString& name) {
    const auto it = keyIndex_.constFind(Fold(name));
    if (it == keyIndex_.cend()) {
        return false;
    }
    // Frees the whole subtree, so pointers to keys in it become invalid. Removing position 1 of
    // three moves position 2 to 1, hence the new index.
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(*it));
    ReindexKeys();
    return true;
}

const HiveKey* HiveKey::FindPath(const QStringList& parts) const {
    // An empty list of parts gives this key itself.
    const HiveKey* key = this;
    for (const QString& part : parts) {
        key = key->FindKey(part);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

HiveKey* HiveKey::FindPath(const QStringList& parts) {
    return const_cast<HiveKey*>(static_cast<const HiveKey*>(this)->FindPath(parts));
}

HiveKey& HiveKey::CreatePath(const QStringList& parts) {
    HiveKey* key = this;
    for (const QString& part : parts) {
        key = &key->CreateKey(part);
    }
    return *key;
}

const HiveValue* HiveKey::FindValue(const QString& name) const {
    const auto it = valueIndex_.constFind(Fold(name));
    // Points into the vector, so it holds only until a value is added or deleted.
    return it == valueIndex_.cend() ? nullptr : &values_[*it];
}

void HiveKey::SetValue(HiveValue value) {
    const auto it = valueIndex_.constFind(Fold(value.name));
    if (it != valueIndex_.cend()) {
        values_[*it].data = std::move(value.data);
        return;
    }
    // The size before the append is the position the new value will get.
    valueIndex_.insert(Fold(value.name), values_.size());
    values_.push_back(std::move(value));
}

bool HiveKey::DeleteValue(const QString& name) {
    const auto it = valueIndex_.constFind(Fold(name));
    if (it == valueIndex_.cend()) {
        return false;
    }
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(*it));
    ReindexValues();
    return true;
}

// Values of the same name are overwritten and subkeys of the same name are merged in turn; what
// exists only here stays.
void HiveKey::Merge(const HiveKey& other) {
    for (const HiveValue& value : other.values_) {
        SetValue(value);
    }
    for (const auto& sub : other.keys_) {
        CreateKey(sub->Name()).Merge(*sub);
    }
}

void HiveKey::ReindexValues() {
    valueIndex_.clear();
    for (std::size_t i = 0; i < values_.size(); ++i) {
        valueIndex_.insert(Fold(values_[i].name), i);
    }
}

void HiveKey::ReindexKeys() {
    keyIndex_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        keyIndex_.insert(Fold(keys_[i]->Name()), i);
    }
}

}  // namespace tly
