// A list of name/value pairs found by a 31-bit hash of the name. Entries are
// appended unsorted and the whole list is sorted by hash lazily, at the next
// look-up; a look-up is then one hash, a binary search and a short scan of
// the neighbours with the same hash. Names and values are kept in UTF-8.
// The list has no lock: one thread uses it.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tly {

struct TqhHashStringItem {
    std::int32_t ValueIndex = 0;  // the list's Count when the entry was added
    std::uint32_t HashValue = 0;  // HashOf(Key), below 2^31
    std::uint32_t Count = 0;      // free for the caller; the list never reads it
    QByteArray Key;               // the name, UTF-8
    QByteArray Value;             // the value, UTF-8
    bool Selected = false;        // set by Search, cleared by UnMark
};
using PqhHashStringItem = TqhHashStringItem*;

// The slots of the list; slots 0 to Count - 1 hold entries, the others are
// empty. The list owns its entries.
using TqhHashStringItemList = std::vector<std::unique_ptr<TqhHashStringItem>>;

// A table of Booleans indexed by character, kept for the list's user.
using TBooleanChars = std::array<bool, 256>;
using PBooleanChars = TBooleanChars*;

class TqhHashStrings {
  public:
    TqhHashStrings() = default;
    virtual ~TqhHashStrings();
    TqhHashStrings(const TqhHashStrings&) = delete;
    TqhHashStrings& operator=(const TqhHashStrings&) = delete;

    // Appends an entry for the name (empty value); returns its index.
    int Add(const QString& name);
    // Appends the caller's entry as it is, taking ownership; returns its index.
    int Add(std::unique_ptr<TqhHashStringItem> item);
    // Appends an entry for a UTF-8 name without the checks of Add, for bulk
    // loading into a list whose Capacity was set beforehand (a full list
    // still grows). The list is marked unsorted so look-ups find the name.
    int SpeedyAdd(const QByteArray& nameUtf8);
    // Inserts an entry at its place in hash order; duplicates are allowed.
    int AddSorted(const QString& name);
    int AddSorted(std::unique_ptr<TqhHashStringItem> item);

    virtual void Clear();

    // The entry at the index; null when the index is out of range.
    PqhHashStringItem GetItems(int index) const;
    PqhHashStringItem Items(int index) const { return GetItems(index); }

    QString GetValueOf(const QString& name);
    void SetValueOf(const QString& name, const QString& value);
    // Index of the entry named so, -1 when none. Sorts the list when needed.
    int IndexOf(const QString& name);
    void QuickSort();
    // Removes the entry named so; returns the index it had, -1 when none.
    int Remove(const QString& name);

    // The text with every entry's name replaced by its value, in list order,
    // ignoring letter case.
    QString ReplaceVariables(const QString& text) const;
    // Selects the entries whose whole name matches the pattern ("*" any run,
    // "?" one character). Throws TlyError("Search string cannot be blank")
    // for an empty pattern on a list that holds an entry.
    void Search(const QString& pattern, bool caseSensitive);
    void UnMark();

    int Count() const { return FCount; }
    int Capacity() const { return static_cast<int>(FList.size()); }
    // Reallocates the slots to exactly that many; throws TlyError when the
    // value is below Count (the entries beyond it would be lost).
    void SetCapacity(int capacity);
    bool CaseSensitive() const { return fCaseSensitive; }
    // Throws TlyError("Must be empty") when the value changes on a list that
    // holds an entry.
    void SetCaseSensitive(bool value);
    const TqhHashStringItemList& List() const { return FList; }
    bool Sorted() const { return fSorted; }
    PBooleanChars Identifiers() const { return fIdentifiers; }
    void SetIdentifiers(PBooleanChars value) { fIdentifiers = value; }
    int FoundValueIndex() const { return FFoundValueIndex; }

  protected:
    // Creates an entry with Count 0 and Selected false; Add (text form) and
    // SetValueOf create their entries through it.
    virtual std::unique_ptr<TqhHashStringItem> NewItem();

  private:
    // The 31-bit hash of a name, as the list's case setting has it.
    std::uint32_t HashOf(const QString& name) const;
    int InsertItem(int index, std::unique_ptr<TqhHashStringItem> item);
    bool NamesEqual(const QString& a, const QString& b) const;
    // Index where the binary search meets the hash, or -1; `last` receives
    // the last middle index looked at.
    int FindHash(std::uint32_t hash, int* last) const;
    void Grow();

    TqhHashStringItemList FList;
    int FCount = 0;
    bool fCaseSensitive = false;
    bool fSorted = false;
    PBooleanChars fIdentifiers = nullptr;
    int FFoundValueIndex = -1;
};

}  // namespace tly
