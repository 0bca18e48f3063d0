// The member names of one document as the reader meets them: each name is made
// once, in one table that every object of the document shares, and its entry keeps
// what the reader predicts from it (the size of the last object that began with it,
// and the name that followed it last time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"

namespace quillon::JSON {

class MemberNames {
public:
    // A name and its predictions. Past kMaxTableNames different names further names
    // are made for their object alone, with an entry of their own for the
    // predictions that is shared by every name of the same hash.
    struct Entry {
        const Dictionary::Name* name;
        std::u16string_view text;  // the name's text, read without going through it
        std::uint64_t quickHash;
        std::uint32_t lastObjectSize;  // of the last object that began with this name
        // The entry expected after this one: the member that followed it in its object
        // last time, or (while its value is read) the first member of that value.
        Entry* expectedNext;
        bool inTable;  // one of the table's names, not an entry for a name on its own
    };
    static constexpr std::size_t kMaxTableNames = std::size_t{1} << 15;

    MemberNames() = default;
    MemberNames(const MemberNames&) = delete;
    MemberNames& operator=(const MemberNames&) = delete;

    // The table the document's dictionaries share, made on first use.
    const std::shared_ptr<Dictionary::NameTable>& Table() {
        if (!table_) table_ = std::make_shared<Dictionary::NameTable>();
        return table_;
    }

    // The entry of the predictions for the document's top level.
    Entry* TopLevel() { return &topLevel_; }

    // The entry of a name: the expected one when it is that name, else the one found
    // or made for it. A name past the table's limit is made in local.
    Entry* Lookup(std::u16string_view text, Entry* expected, Dictionary::Name& local) {
        return expected && Dictionary::SameName(expected->text, text) ? expected
                                                                      : EntryOf(text, local);
    }

    // The entry of a name, found among the names already made or made now.
    Entry* EntryOf(std::u16string_view text, Dictionary::Name& local);

private:
    // A quick hash for finding names already made: the length and the first and last
    // four units (the names' own hash reads every unit).
    static std::uint64_t QuickHash(std::u16string_view text);

    std::size_t SlotOf(std::uint64_t quickHash) const {
        return static_cast<std::size_t>(quickHash >> slotShift_);
    }

    std::shared_ptr<Dictionary::NameTable> table_;  // the document's names
    Entry topLevel_{};
    std::array<Entry, 256> untabledEntries_{};  // by hash, for names past the table's limit
    // These lists come from the value pool too: a large block from the general
    // allocator makes it sort every block the last document freed.
    using SlotList = std::vector<Entry*, detail::PoolAllocator<Entry*>>;
    std::deque<Entry, detail::PoolAllocator<Entry>> entries_;  // the table's; stay in place
    SlotList slots_;          // open addressing by the entries' quick hash
    int slotShift_ = 64 - 8;  // the quick hash's top bits give the slot
};

}  // namespace quillon::JSON
