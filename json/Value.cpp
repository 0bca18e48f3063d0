/*
 * Implements the value model declared in the header. Value copies, moves and destroys whichever
 * union member its kind says is live. Dictionary keeps entries in a vector in insertion order. Up
 * to eight entries it finds keys by a linear scan; past that it adds an open-addressing index of
 * entry positions plus one, kept at most half full. Every change to the entries either places one
 * slot or rebuilds the whole index, so the two stay in step. Collection numbers items from 1, and
 * ValueArray maps one index per dimension onto a flat vector with the last dimension varying
 * fastest.
 */
#include "json/Value.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <variant>

#include "platform/error.h"

namespace quillon {
namespace {

// Up to this many entries a dictionary has no index; adding the ninth builds a 64-slot one.
constexpr std::size_t kLinearScanLimit = 8;

std::uint64_t HashKey(std::u16string_view key) {
    // Four code units at a time, each word folded in with a multiplication, then a
    // final mix so that the low bits (the slot) depend on every unit.
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const char16_t* p = key.data();
    std::size_t n = key.size();
    // Seeding with the length keeps apart keys whose zero-padded tails would otherwise give the
    // same word, such as "a" and "a" followed by a U+0000 unit.
    std::uint64_t h = n * kMul;
    for (; n >= 4; p += 4, n -= 4) {
        std::uint64_t w;
        // memcpy reads four units as one word without relying on the alignment of the text.
        std::memcpy(&w, p, sizeof w);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    // The one to three units left over are packed into the low bits and zero-padded: a five-unit
    // key takes one four-unit round, then p[0] alone.
    if (n) {
        std::uint64_t w = p[0];
        if (n > 1) w |= std::uint64_t{p[1]} << 16;
        if (n > 2) w |= std::uint64_t{p[2]} << 32;
        h = (h ^ w) * kMul;
    }
    // FindIndex and IndexEntry use only hash & mask, so this final mix folds the high bits down
    // into the slot bits.
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return h;
}

}  // namespace

// The As accessors reach this when the kind differs, matching their documented
// std::bad_variant_access.
void Value::WrongKind() { throw std::bad_variant_access(); }

// Expects kind_ already copied and no live member here; placement new builds the member. The
// shared pointers are copied, so both values share one container.
void Value::CopyFrom(const Value& other) {
    switch (other.kind_) {
        case Kind::Text:
            ::new (&u_.text) std::u16string(other.u_.text);
            break;
        case Kind::Dictionary:
            ::new (&u_.dictionary) std::shared_ptr<quillon::Dictionary>(other.u_.dictionary);
            break;
        case Kind::Collection:
            ::new (&u_.collection) std::shared_ptr<quillon::Collection>(other.u_.collection);
            break;
        case Kind::Array:
            ::new (&u_.array) std::shared_ptr<ValueArray>(other.u_.array);
            break;
        case Kind::Object:
            ::new (&u_.object) std::shared_ptr<quillon::Object>(other.u_.object);
            break;
        default:
            u_.bits = other.u_.bits;
            break;
    }
}

void Value::MoveFrom(Value&& other) noexcept {
    switch (other.kind_) {
        case Kind::Text:
            ::new (&u_.text) std::u16string(std::move(other.u_.text));
            break;
        case Kind::Dictionary:
            ::new (&u_.dictionary)
                std::shared_ptr<quillon::Dictionary>(std::move(other.u_.dictionary));
            break;
        case Kind::Collection:
            ::new (&u_.collection)
                std::shared_ptr<quillon::Collection>(std::move(other.u_.collection));
            break;
        case Kind::Array:
            ::new (&u_.array) std::shared_ptr<ValueArray>(std::move(other.u_.array));
            break;
        case Kind::Object:
            ::new (&u_.object) std::shared_ptr<quillon::Object>(std::move(other.u_.object));
            break;
        default:
            u_.bits = other.u_.bits;
            break;
    }
    // What is left behind (an empty text, a null pointer) holds nothing: the other
    // value becomes the empty value, which costs nothing to drop.
    other.kind_ = Kind::Empty;
    other.u_.bits = 0;
}

// Destroys the live member, then marks the value Empty, so a later Release or destructor does
// nothing.
void Value::Release() noexcept {
    switch (kind_) {
        case Kind::Text:
            u_.text.~basic_string();
            break;
        case Kind::Dictionary:
            u_.dictionary.~shared_ptr();
            break;
        case Kind::Collection:
            u_.collection.~shared_ptr();
            break;
        case Kind::Array:
            u_.array.~shared_ptr();
            break;
        case Kind::Object:
            u_.object.~shared_ptr();
            break;
        default:
            break;
    }
    kind_ = Kind::Empty;
    u_.bits = 0;
}

// Only a null Object, Dictionary or Collection pointer counts as Nothing; a null Array pointer,
// Empty and Null do not.
bool Value::IsNothing() const {
    switch (kind()) {
        case Kind::Object:
            return AsObject() == nullptr;
        case Kind::Dictionary:
            return AsDictionary() == nullptr;
        case Kind::Collection:
            return AsCollection() == nullptr;
        default:
            return false;
    }
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::Dictionary: {
            const auto& x = a.AsDictionary();
            const auto& y = b.AsDictionary();
            // The same pointer, both null included, is equal without looking inside.
            if (x == y) return true;
            if (!x || !y || x->Count() != y->Count()) return false;
            // Entries are compared by position, so the same keys added in another order make the
            // dictionaries unequal.
            for (std::int32_t i = 0; i < x->Count(); ++i)
                if (x->KeyAt(i) != y->KeyAt(i) || !(x->ValueAt(i) == y->ValueAt(i))) return false;
            return true;
        }
        case Value::Kind::Collection: {
            const auto& x = a.AsCollection();
            const auto& y = b.AsCollection();
            if (x == y) return true;
            if (!x || !y || x->Count() != y->Count()) return false;
            // Items are addressed from 1, as Collection::Item requires.
            for (std::int32_t i = 1; i <= x->Count(); ++i)
                if (!(x->Item(i) == y->Item(i))) return false;
            return true;
        }
        case Value::Kind::Real: {
            // Compare bit patterns so that NaN equals itself and -0 differs from 0.
            double x = a.AsReal(), y = b.AsReal();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case Value::Kind::Empty:
        case Value::Kind::Null:
            return true;
        case Value::Kind::Boolean:
            return a.u_.b == b.u_.b;
        case Value::Kind::Integer:
            return a.u_.i == b.u_.i;
        case Value::Kind::LongInteger:
            return a.u_.l == b.u_.l;
        case Value::Kind::Date:
            return a.u_.date == b.u_.date;
        case Value::Kind::Text:
            return a.u_.text == b.u_.text;
        // Arrays and Objects compare by pointer identity only, not by their elements.
        case Value::Kind::Array:
            return a.u_.array == b.u_.array;
        case Value::Kind::Object:
            return a.u_.object == b.u_.object;
    }
    return false;
}

// ---- Dictionary ----

Dictionary::Name::Name(std::u16string text) {
    using Alloc = detail::PoolAllocator<Node>;
    // A name on its own comes from the pool with one reference and a null table, so copies count
    // it and the last one frees it.
    Node* node = Alloc().allocate(1);
    const std::uint64_t hash = HashKey(text);
    ::new (static_cast<void*>(node)) Node{{1}, nullptr, hash, std::move(text)};
    node_ = node;
}

// Slots are appended to a deque, which keeps existing elements in place, so the returned handle
// and earlier nodes stay valid. No duplicate check is made here. Setting table makes copies of the
// handle skip the reference count.
const Dictionary::Name& Dictionary::NameTable::Make(std::u16string text) {
    const std::uint64_t hash = HashKey(text);
    Slot& slot = slots_.emplace_back();
    slot.node.table = this;
    slot.node.hash = hash;
    slot.node.text = std::move(text);
    slot.handle.node_ = &slot.node;
    return slot.handle;
}

// Reached from the last ~Name of a name made on its own; the node goes back to the pool it came
// from.
void Dictionary::Name::Free(Node* node) noexcept {
    node->~Node();
    detail::PoolAllocator<Node>().deallocate(node, 1);
}

// Returns the 0-based position or -1. Without an index it compares every entry; with one it probes
// from the hash slot until a free slot, which always exists because the index is kept at most half
// full.
std::int32_t Dictionary::FindIndex(std::u16string_view key) const {
    if (index_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (SameName(entries_[i].name.text(), key)) return static_cast<std::int32_t>(i);
        return -1;
    }
    const std::uint64_t hash = HashKey(key);
    const std::size_t mask = index_.size() - 1;
    // With 64 slots the mask is 63: a hash ending in 0x45 starts at slot 5, then tries 6, 7 and so
    // on, wrapping past 63 to 0.
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        std::uint32_t slot = index_[s];
        if (slot == 0) return -1;
        const Name& name = entries_[slot - 1].name;
        if (name.hash() == hash && SameName(name.text(), key))
            return static_cast<std::int32_t>(slot - 1);
    }
}

// Does not check for duplicates; it puts position + 1 into the first free slot from the hash
// onward.
void Dictionary::IndexEntry(std::uint32_t i) {
    const std::size_t mask = index_.size() - 1;
    std::size_t s = entries_[i].name.hash() & mask;
    while (index_[s] != 0) s = (s + 1) & mask;
    index_[s] = i + 1;
}

// Clears every slot and reinserts all entries, which also brings the index up to date after
// positions shift.
void Dictionary::Rehash(std::size_t slots) {
    index_.assign(slots);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) IndexEntry(i);
}

void Dictionary::Add(std::u16string&& key, Value&& value) {
    // The check comes before the key is moved, so on failure the caller's key is intact.
    if (FindIndex(key) >= 0) throw Error(kErrDuplicateKey);
    Add(Name(std::move(key)), std::move(value));
}

void Dictionary::Add(const Name& name, Value&& value) {
    // A name with no table, or of this dictionary's own table, is used as it is.
    if (name.table() && name.table() != names_.get()) {
        Add(Name(name.text()), std::move(value));  // a copy of its own, checked as any name
        return;
    }
    const std::uint64_t hash = name.hash();
    if (index_.empty()) {
        // SameAs catches the very same name object cheaply; otherwise the hash is compared before
        // the text.
        for (const Entry& e : entries_)
            if (e.name.SameAs(name) ||
                (e.name.hash() == hash && SameName(e.name.text(), name.text())))
                throw Error(kErrDuplicateKey);
        if (entries_.capacity() == 0)
            entries_.reserve(4);  // skip the 1-2-4 regrowth of small objects
        entries_.push_back(Entry{name, std::move(value)});
        // Nine entries exceed the limit, and 64 slots is what IndexSlots gives for 9.
        if (entries_.size() > kLinearScanLimit) Rehash(64);
        return;
    }
    // The free slot that ends the search is where the new entry goes.
    const std::size_t mask = index_.size() - 1;
    std::size_t s = hash & mask;
    for (; index_[s] != 0; s = (s + 1) & mask) {
        const Name& other = entries_[index_[s] - 1].name;
        if (other.SameAs(name) || (other.hash() == hash && SameName(other.text(), name.text())))
            throw Error(kErrDuplicateKey);
    }
    entries_.push_back(Entry{name, std::move(value)});
    // The index is kept at most half full: with 64 slots, the 33rd entry gives 66 > 64, so 128
    // slots are rebuilt, placing the new entry too. Otherwise the free slot s found above receives
    // the entry's position + 1, which is the new size.
    if (entries_.size() * 2 > index_.size())
        Rehash(index_.size() * 2);
    else
        index_[s] = static_cast<std::uint32_t>(entries_.size());
}

// A missing key is added with the empty value. A later Add may reallocate the entries, so the
// returned reference must not be kept past it.
Value& Dictionary::Item(std::u16string_view key) {
    std::int32_t i = FindIndex(key);
    if (i < 0) {
        Add(Name(std::u16string(key)), Value());
        i = Count() - 1;
    }
    return entries_[static_cast<std::size_t>(i)].value;
}

const Value* Dictionary::Find(std::u16string_view key) const {
    std::int32_t i = FindIndex(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

std::vector<std::u16string> Dictionary::keys() const {
    std::vector<std::u16string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.name.text());
    return out;
}

std::vector<Value> Dictionary::Items() const {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.value);
    return out;
}

// Erasing shifts every later entry down one position, so the index is rebuilt at its current size;
// Fit is what shrinks or drops it.
void Dictionary::Remove(std::u16string_view key) {
    std::int32_t i = FindIndex(key);
    if (i < 0) throw Error(kErrInvalidCall);
    entries_.erase(entries_.begin() + i);
    if (!index_.empty()) Rehash(index_.size());
}

void Dictionary::RemoveAll() {
    // Clearing the index returns the dictionary to the linear scan.
    entries_.clear();
    index_.clear();
}

// The index for count entries: none up to the linear scan's limit, else at most half
// full, from 64 slots up.
std::size_t Dictionary::IndexSlots(std::size_t count) {
    if (count <= kLinearScanLimit) return 0;
    std::size_t slots = 64;
    while (count * 2 > slots) slots *= 2;
    return slots;
}

// Never shrinks the index. Building it at its final size first spares the rebuilds Add would make
// while growing.
void Dictionary::Reserve(std::int32_t count) {
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    entries_.reserve(n);
    const std::size_t slots = IndexSlots(n);
    if (slots > index_.size()) Rehash(slots);
}

// At eight entries or fewer the index is dropped and FindIndex falls back to the scan; otherwise
// it is rebuilt at the smallest size for the count.
void Dictionary::Fit() {
    if (entries_.capacity() != entries_.size()) entries_.shrink_to_fit();
    const std::size_t slots = IndexSlots(entries_.size());
    if (slots == 0)
        index_.clear();
    else if (slots != index_.size())
        Rehash(slots);
}

// ---- Collection ----

void Collection::Add(Value&& value) {
    if (items_.capacity() == 0) items_.reserve(4);  // skip the 1-2-4 regrowth of short lists
    items_.push_back(std::move(value));
}

const Value& Collection::Item(std::int32_t n) const {
    if (n < 1 || n > Count()) throw Error(kErrSubscriptOutOfRange);
    return items_[static_cast<std::size_t>(n - 1)];
}

Value& Collection::Item(std::int32_t n) {
    if (n < 1 || n > Count()) throw Error(kErrSubscriptOutOfRange);
    return items_[static_cast<std::size_t>(n - 1)];
}

void Collection::Remove(std::int32_t n) {
    if (n < 1 || n > Count()) throw Error(kErrSubscriptOutOfRange);
    // Items after n move down one, so their numbers drop by one.
    items_.erase(items_.begin() + (n - 1));
}

// ---- ValueArray ----

ValueArray::ValueArray(std::vector<Bounds> dims) : dims_(std::move(dims)) {
    std::size_t total = 1;
    for (const auto& d : dims_) {
        // Computed in 64 bits so that the widest 32-bit bounds cannot overflow. An upper bound of
        // lower - 1 gives an extent of 0, an empty dimension.
        std::int64_t extent = static_cast<std::int64_t>(d.upper) - d.lower + 1;
        if (extent < 0) throw Error(kErrSubscriptOutOfRange);
        total *= static_cast<std::size_t>(extent);
    }
    // With no dimensions the array holds no elements, not one. Bounds (1,3) and (0,1) give 3 × 2 =
    // 6 elements.
    elements_.resize(dims_.empty() ? 0 : total);
}

std::size_t ValueArray::Offset(const std::vector<std::int32_t>& indexes) const {
    // An array without dimensions rejects every index list.
    if (indexes.size() != dims_.size() || dims_.empty()) throw Error(kErrSubscriptOutOfRange);
    std::size_t offset = 0;
    for (std::size_t d = 0; d < dims_.size(); ++d) {
        if (indexes[d] < dims_[d].lower || indexes[d] > dims_[d].upper)
            throw Error(kErrSubscriptOutOfRange);
        std::size_t extent = static_cast<std::size_t>(static_cast<std::int64_t>(dims_[d].upper) -
                                                      dims_[d].lower + 1);
        // Row-major: with bounds (1,3) and (0,1), indexes {2,1} give 0×3+1 = 1, then 1×2+1 = 3,
        // the fourth element.
        offset = offset * extent +
                 static_cast<std::size_t>(static_cast<std::int64_t>(indexes[d]) - dims_[d].lower);
    }
    return offset;
}

const Value& ValueArray::At(const std::vector<std::int32_t>& indexes) const {
    return elements_[Offset(indexes)];
}

Value& ValueArray::At(const std::vector<std::int32_t>& indexes) {
    return elements_[Offset(indexes)];
}

}  // namespace quillon
