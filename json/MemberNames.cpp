// The document's member-name table: open addressing by a quick hash of each name.
#include "json/MemberNames.h"

#include <cstring>

namespace quillon::JSON {

// Reads four units from each end when there are at least four, so names of four to seven units
// overlap.
std::uint64_t MemberNames::QuickHash(std::u16string_view text) {
    const std::size_t n = text.size();
    std::uint64_t first = 0, last = 0;
    if (n >= 4) {
        std::memcpy(&first, text.data(), sizeof first);
        std::memcpy(&last, text.data() + n - 4, sizeof last);
    } else {
        // A name under four units puts each unit in its own 16-bit lane: "ab" gives 'a' | 'b' <<
        // 16, while last stays 0.
        for (std::size_t i = 0; i < n; ++i) first |= std::uint64_t{text[i]} << (16 * i);
    }
    // Each product's top bits depend on every bit of its factor; the table takes
    // its slot from the top bits.
    return (first + n) * 0x9E3779B97F4A7C15ull ^ last * 0xC2B2AE3D27D4EB4Full;
}

MemberNames::Entry* MemberNames::EntryOf(std::u16string_view text, Dictionary::Name& local) {
    const std::uint64_t quickHash = QuickHash(text);
    // The first lookup makes 1 << 8 = 256 slots, which matches the initial shift of 56.
    if (slots_.empty()) slots_.assign(std::size_t{1} << (64 - slotShift_), nullptr);
    std::size_t mask = slots_.size() - 1;
    std::size_t s = SlotOf(quickHash);
    // Linear probing; the loop stops at an empty slot s, where a new entry then goes.
    for (; Entry* e = slots_[s]; s = (s + 1) & mask)
        if (e->quickHash == quickHash && Dictionary::SameName(e->text, text)) return e;
    // Past the limit nothing is added, and names sharing this entry share its predictions.
    if (entries_.size() == kMaxTableNames) {
        local = Dictionary::Name(std::u16string(text));
        Entry& untabled = untabledEntries_[(quickHash ^ quickHash >> 32) % untabledEntries_.size()];
        untabled.name = &local;
        untabled.text = local.text();
        return &untabled;
    }
    const Dictionary::Name& made = Table()->Make(std::u16string(text));
    // A deque keeps entries in place, so slot and expectedNext pointers survive growth.
    Entry& added = entries_.emplace_back(Entry{&made, made.text(), quickHash, 0, nullptr, true});
    slots_[s] = &added;
    // Load stays at most half: the 129th entry in 256 slots grows the table to 512, with shift 55
    // taking nine top bits.
    if (entries_.size() * 2 > slots_.size()) {
        SlotList index(slots_.size() * 2);
        --slotShift_;
        mask = index.size() - 1;
        // Every entry is placed again because its slot depends on the new shift.
        for (Entry& e : entries_) {
            std::size_t t = SlotOf(e.quickHash);
            while (index[t]) t = (t + 1) & mask;
            index[t] = &e;
        }
        slots_.swap(index);
    }
    return &added;
}

}  // namespace quillon::JSON
