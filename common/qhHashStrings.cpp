/*
 * Keeps name/value entries in a vector of owned slots and finds them by hash. Appending only
 * clears fSorted; IndexOf, on which GetValueOf, SetValueOf and Remove rest, sorts when that flag
 * is false, searches the hashes and then compares names. FCount, not the size of the vector, tells
 * which slots hold entries. HashOf and NamesEqual must fold letter case alike, or a look-up misses
 * names that count as equal. Since a look-up may sort, an index obtained earlier can point to
 * another entry afterwards.
 */
#include "qhHashStrings.h"

#include "TlyError.h"

#include <algorithm>

namespace tly {
namespace {

// Letters a-z to A-Z; every other character unchanged.
inline char16_t UpperAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

QString UpperAscii(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        c = QChar(UpperAscii(c.unicode()));
    }
    return result;
}

// Whether the whole text matches the pattern, where "*" stands for any run of
// characters (also none) and "?" for exactly one.
bool WildcardMatch(QStringView text, QStringView pattern) {
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starPattern = -1;  // position after the last "*" seen
    qsizetype starText = 0;      // text position that "*" is matched up to
    while (t < text.size()) {
        // The "*" test comes first; otherwise a "*" in the text would match it as a plain
        // character and the wildcard would be lost.
        if (p < pattern.size() && pattern[p] == u'*') {
            starPattern = ++p;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starPattern >= 0) {
            // On a mismatch the last "*" takes one more character and matching resumes behind it.
            // With "abcb" and "a*b" the "*" first stands for nothing, then for "b", then for "bc",
            // and the final "b" matches.
            p = starPattern;
            t = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be "*", each standing for
    // nothing.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

TqhHashStrings::~TqhHashStrings() {
    TqhHashStrings::Clear();
}

std::unique_ptr<TqhHashStringItem> TqhHashStrings::NewItem() {
    return std::make_unique<TqhHashStringItem>();
}

std::uint32_t TqhHashStrings::HashOf(const QString& name) const {
    // FNV-1a over the UTF-16 code units, cut to 31 bits.
    std::uint32_t hash = 0x811C9DC5u;
    for (const QChar c : name) {
        // Folding happens before hashing, so "ab" and "AB" share a hash in a list that ignores
        // case. The low byte of each unit goes in before the high one.
        const char16_t unit = fCaseSensitive ? c.unicode() : UpperAscii(c.unicode());
        hash = (hash ^ (unit & 0xFFu)) * 0x01000193u;
        hash = (hash ^ (unit >> 8)) * 0x01000193u;
    }
    return hash & 0x7FFFFFFFu;
}

bool TqhHashStrings::NamesEqual(const QString& a, const QString& b) const {
    // Equal lengths are also what lets the loop below index both texts with one counter.
    if (a.size() != b.size()) {
        return false;
    }
    if (fCaseSensitive) {
        return a == b;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i].unicode()) != UpperAscii(b[i].unicode())) {
            return false;
        }
    }
    return true;
}

void TqhHashStrings::Grow() {
    // Adds about a tenth plus one slot: 0 entries give 1 slot, 10 give 12, 100 give 111. The plus
    // one makes even an empty list grow.
    FList.resize(static_cast<size_t>(FCount / 10 + FCount + 1));
}

int TqhHashStrings::InsertItem(int index, std::unique_ptr<TqhHashStringItem> item) {
    if (FCount == Capacity()) {
        Grow();
    }
    // Shifts the entries from index on up by one, last first, so none is overwritten. Index must
    // lie between 0 and FCount, and one free slot must exist, hence the growth above.
    std::move_backward(FList.begin() + index, FList.begin() + FCount, FList.begin() + FCount + 1);
    FList[static_cast<size_t>(index)] = std::move(item);
    ++FCount;
    return index;
}

int TqhHashStrings::Add(const QString& name) {
    std::unique_ptr<TqhHashStringItem> item = NewItem();
    item->Key = name.toUtf8();
    item->HashValue = HashOf(name);
    item->ValueIndex = FCount;
    item->Value.clear();
    return Add(std::move(item));
}

// HashValue is taken as the caller set it; IndexOf finds the entry only when it equals this list's
// hash of the Key.
int TqhHashStrings::Add(std::unique_ptr<TqhHashStringItem> item) {
    fSorted = false;
    return InsertItem(FCount, std::move(item));
}

int TqhHashStrings::SpeedyAdd(const QByteArray& nameUtf8) {
    // Built directly and not through NewItem, so an override of NewItem has no part in entries
    // added this way.
    auto item = std::make_unique<TqhHashStringItem>();
    item->Key = nameUtf8;
    item->HashValue = HashOf(QString::fromUtf8(nameUtf8));
    item->ValueIndex = FCount;
    if (FCount == Capacity()) {
        Grow();
    }
    const int index = FCount;
    FList[static_cast<size_t>(index)] = std::move(item);
    ++FCount;
    // The new entry stands at the end, out of hash order: the next look-up
    // must sort, or a binary search could pass it by.
    fSorted = false;
    return index;
}

int TqhHashStrings::AddSorted(const QString& name) {
    auto item = std::make_unique<TqhHashStringItem>();
    item->Key = name.toUtf8();
    return AddSorted(std::move(item));
}

int TqhHashStrings::AddSorted(std::unique_ptr<TqhHashStringItem> item) {
    const std::uint32_t hash = HashOf(QString::fromUtf8(item->Key));
    item->HashValue = hash;
    if (FCount == 0) {
        return InsertItem(0, std::move(item));
    }
    if (!fSorted) {
        QuickSort();
    }
    int last = -1;
    const int found = FindHash(hash, &last);
    // An entry with this hash exists, so the new one goes in front of it and equal hashes stay
    // adjacent.
    if (found >= 0) {
        return InsertItem(found, std::move(item));
    }
    // The search ended beside the gap. With hashes 10, 20, 30 and a new 25 it stops at index 2,
    // and 30 is not below 25, so 25 goes in at 2; a new 35 also stops there but goes to 3.
    const int index = FList[static_cast<size_t>(last)]->HashValue < hash ? last + 1 : last;
    return InsertItem(index, std::move(item));
}

void TqhHashStrings::Clear() {
    if (FCount == 0) {
        return;
    }
    // Swapping with an empty vector frees the slots too, so Capacity falls to 0. An already empty
    // list returns above and keeps its capacity.
    TqhHashStringItemList().swap(FList);
    FCount = 0;
}

PqhHashStringItem TqhHashStrings::GetItems(int index) const {
    if (index < 0 || index >= FCount) {
        return nullptr;
    }
    return FList[static_cast<size_t>(index)].get();
}

int TqhHashStrings::FindHash(std::uint32_t hash, int* last) const {
    int low = 0;
    int high = FCount - 1;
    if (last != nullptr) {
        *last = -1;
    }
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (last != nullptr) {
            *last = middle;
        }
        const std::uint32_t value = FList[static_cast<size_t>(middle)]->HashValue;
        if (value == hash) {
            return middle;
        }
        if (value < hash) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return -1;
}

int TqhHashStrings::IndexOf(const QString& name) {
    if (!fSorted) {
        QuickSort();
    }
    const std::uint32_t hash = HashOf(name);
    const int middle = FindHash(hash, nullptr);
    if (middle < 0) {
        return -1;
    }
    // Different names can share a hash and the search may land anywhere in their run, so both
    // directions are scanned.
    for (int i = middle; i >= 0 && FList[static_cast<size_t>(i)]->HashValue == hash; --i) {
        if (NamesEqual(QString::fromUtf8(FList[static_cast<size_t>(i)]->Key), name)) {
            return i;
        }
    }
    for (int i = middle + 1; i < FCount && FList[static_cast<size_t>(i)]->HashValue == hash; ++i) {
        if (NamesEqual(QString::fromUtf8(FList[static_cast<size_t>(i)]->Key), name)) {
            return i;
        }
    }
    return -1;
}

void TqhHashStrings::QuickSort() {
    if (FCount >= 2) {
        // Only the first FCount slots are sorted, because the comparison would dereference the
        // empty ones. Entries with equal hashes end in no particular order.
        std::sort(FList.begin(), FList.begin() + FCount,
                  [](const std::unique_ptr<TqhHashStringItem>& a,
                     const std::unique_ptr<TqhHashStringItem>& b) {
                      return a->HashValue < b->HashValue;
                  });
    }
    fSorted = true;
}

// Gives empty text both for a missing name and for an empty value; IndexOf tells them apart.
QString TqhHashStrings::GetValueOf(const QString& name) {
    const int index = IndexOf(name);
    if (index < 0) {
        return {};
    }
    return QString::fromUtf8(FList[static_cast<size_t>(index)]->Value);
}

void TqhHashStrings::SetValueOf(const QString& name, const QString& value) {
    const int index = IndexOf(name);
    if (index >= 0) {
        FList[static_cast<size_t>(index)]->Value = value.toUtf8();
        return;
    }
    std::unique_ptr<TqhHashStringItem> item = NewItem();
    item->Key = name.toUtf8();
    item->Value = value.toUtf8();
    item->HashValue = HashOf(name);
    item->ValueIndex = FCount;
    // Each new name clears the flag, so the next SetValueOf sorts again; Add or SpeedyAdd avoids
    // this in bulk loading.
    fSorted = false;
    InsertItem(FCount, std::move(item));
}

int TqhHashStrings::Remove(const QString& name) {
    const int index = IndexOf(name);
    if (index < 0) {
        return -1;
    }
    FList[static_cast<size_t>(index)].reset();
    // Closes the gap by moving later entries down, which keeps hash order and leaves the last slot
    // empty.
    std::move(FList.begin() + index + 1, FList.begin() + FCount, FList.begin() + index);
    --FCount;
    return index;
}

QString TqhHashStrings::ReplaceVariables(const QString& text) const {
    QString result = text;
    for (int i = 0; i < FCount; ++i) {
        const TqhHashStringItem& item = *FList[static_cast<size_t>(i)];
        // Replacing an empty name would insert the value between all the characters.
        if (item.Key.isEmpty()) {
            continue;
        }
        // Later entries also see inserted values: if "<a>" gives "<b>" and "<b>" stands later in
        // the list, its value ends up in the text.
        result.replace(QString::fromUtf8(item.Key), QString::fromUtf8(item.Value),
                       Qt::CaseInsensitive);
    }
    return result;
}

void TqhHashStrings::Search(const QString& pattern, bool caseSensitive) {
    FFoundValueIndex = -1;
    const QString matchPattern = caseSensitive ? pattern : UpperAscii(pattern);
    for (int i = 0; i < FCount; ++i) {
        if (pattern.isEmpty()) {
            throw TlyError(QStringLiteral("Search string cannot be blank"));
        }
        TqhHashStringItem& item = *FList[static_cast<size_t>(i)];
        const QString key = QString::fromUtf8(item.Key);
        item.Selected = WildcardMatch(caseSensitive ? key : UpperAscii(key), matchPattern);
        if (item.Selected && FFoundValueIndex < 0) {
            FFoundValueIndex = i;
        }
    }
}

void TqhHashStrings::UnMark() {
    for (int i = 0; i < FCount; ++i) {
        FList[static_cast<size_t>(i)]->Selected = false;
    }
}

void TqhHashStrings::SetCapacity(int capacity) {
    if (capacity < FCount) {
        throw TlyError(QStringLiteral("Capacity cannot be below Count (%1)").arg(FCount));
    }
    FList.resize(static_cast<size_t>(capacity));
    FList.shrink_to_fit();
}

void TqhHashStrings::SetCaseSensitive(bool value) {
    if (value == fCaseSensitive) {
        return;
    }
    // Stored hashes depend on the case setting, so it may change only while there are none.
    if (FCount > 0) {
        throw TlyError(QStringLiteral("Must be empty"));
    }
    fCaseSensitive = value;
}

}  // namespace tly
