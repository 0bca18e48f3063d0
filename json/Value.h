// The JSON value model shared by the reader, the writer and the script evaluator:
// scalars, texts, Dictionary (insertion-ordered, exact keys) and Collection
// (1-based), plus the date and the multi-dimensional array that only the writer takes.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/ValuePool.h"

namespace quillon {

class Dictionary;
class Collection;
class ValueArray;

// Any object reference that is neither a Dictionary nor a Collection.
class Object {
public:
    virtual ~Object() = default;
};

// A calendar date with a time of day, as a count of days since 1899-12-30 with the
// time as the fraction (the automation date).
struct Date {
    double serial = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

class Value {
public:
    enum class Kind {
        Empty,
        Null,
        Boolean,
        Integer,
        LongInteger,
        Real,
        Date,
        Text,
        Dictionary,
        Collection,
        Array,
        Object
    };

    struct EmptyTag {
        friend bool operator==(EmptyTag, EmptyTag) { return true; }
    };
    struct NullTag {
        friend bool operator==(NullTag, NullTag) { return true; }
    };

    Value() noexcept = default;  // the empty value
    static Value Null() { return Value(NullTag{}); }
    Value(NullTag) noexcept : kind_(Kind::Null) {}
    Value(bool b) noexcept : kind_(Kind::Boolean) { u_.b = b; }
    Value(std::int32_t i) noexcept : kind_(Kind::Integer) { u_.i = i; }
    Value(std::int64_t i) noexcept : kind_(Kind::LongInteger) { u_.l = i; }  // beyond 32 bits
    Value(double d) noexcept : kind_(Kind::Real) { u_.d = d; }
    Value(quillon::Date d) noexcept : kind_(Kind::Date) { u_.date = d; }
    Value(std::u16string s) noexcept : kind_(Kind::Text) {
        ::new (&u_.text) std::u16string(std::move(s));
    }
    Value(std::u16string_view s) : Value(std::u16string(s)) {}
    Value(const char16_t* s) : Value(std::u16string(s)) {}
    // A narrow text would otherwise convert to the boolean true; texts are UTF-16.
    Value(const char*) = delete;
    Value(std::shared_ptr<quillon::Dictionary> d) noexcept : kind_(Kind::Dictionary) {
        ::new (&u_.dictionary) std::shared_ptr<quillon::Dictionary>(std::move(d));
    }
    Value(std::shared_ptr<quillon::Collection> c) noexcept : kind_(Kind::Collection) {
        ::new (&u_.collection) std::shared_ptr<quillon::Collection>(std::move(c));
    }
    Value(std::shared_ptr<ValueArray> a) noexcept : kind_(Kind::Array) {
        ::new (&u_.array) std::shared_ptr<ValueArray>(std::move(a));
    }
    // A null pointer here is the reference to nothing.
    Value(std::shared_ptr<quillon::Object> o) noexcept : kind_(Kind::Object) {
        ::new (&u_.object) std::shared_ptr<quillon::Object>(std::move(o));
    }
    static Value Nothing() { return Value(std::shared_ptr<quillon::Object>()); }

    // The scalar kinds are copied as their bits; the others through their own type.
    // A value moved from is left empty.
    Value(const Value& other) : kind_(other.kind_) {
        if (Scalar(kind_))
            u_.bits = other.u_.bits;
        else
            CopyFrom(other);
    }
    Value(Value&& other) noexcept : kind_(other.kind_) {
        if (Scalar(kind_))
            u_.bits = other.u_.bits;
        else
            MoveFrom(std::move(other));
    }
    Value& operator=(const Value& other) {
        if (this != &other) *this = Value(other);
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this == &other) return *this;
        if (Scalar(kind_) && Scalar(other.kind_)) {
            kind_ = other.kind_;
            u_.bits = other.u_.bits;
            return *this;
        }
        // Taken out first: the other value may live inside what this one holds.
        Value taken(std::move(other));
        Release();
        kind_ = taken.kind_;
        if (Scalar(kind_))
            u_.bits = taken.u_.bits;
        else
            MoveFrom(std::move(taken));
        return *this;
    }
    ~Value() {
        if (!Scalar(kind_)) Release();
    }

    Kind kind() const { return kind_; }
    bool IsEmpty() const { return kind() == Kind::Empty; }
    bool IsNull() const { return kind() == Kind::Null; }
    bool IsText() const { return kind() == Kind::Text; }
    bool IsNumber() const {
        return kind() == Kind::Integer || kind() == Kind::Real || kind() == Kind::LongInteger;
    }
    // A Dictionary, a Collection, another object or the reference to nothing.
    bool IsObjectReference() const {
        return kind() == Kind::Dictionary || kind() == Kind::Collection || kind() == Kind::Object;
    }
    bool IsNothing() const;

    // Each fails with std::bad_variant_access when the value is of another kind.
    bool AsBoolean() const { return Expect(Kind::Boolean).b; }
    std::int32_t AsInteger() const { return Expect(Kind::Integer).i; }
    std::int64_t AsLongInteger() const { return Expect(Kind::LongInteger).l; }
    double AsReal() const { return Expect(Kind::Real).d; }
    quillon::Date AsDate() const { return Expect(Kind::Date).date; }
    const std::u16string& AsText() const { return Expect(Kind::Text).text; }
    const std::shared_ptr<quillon::Dictionary>& AsDictionary() const {
        return Expect(Kind::Dictionary).dictionary;
    }
    const std::shared_ptr<quillon::Collection>& AsCollection() const {
        return Expect(Kind::Collection).collection;
    }
    const std::shared_ptr<ValueArray>& AsArray() const { return Expect(Kind::Array).array; }
    const std::shared_ptr<quillon::Object>& AsObject() const { return Expect(Kind::Object).object; }

    // Same kind and same content; containers compare by content, depth first.
    friend bool operator==(const Value& a, const Value& b);

private:
    union Storage {
        Storage() noexcept : bits(0) {}
        ~Storage() {}
        std::uint64_t bits;  // the scalar kinds' content, whichever it is
        bool b;
        std::int32_t i;
        std::int64_t l;
        double d;
        quillon::Date date;
        std::u16string text;
        std::shared_ptr<quillon::Dictionary> dictionary;
        std::shared_ptr<quillon::Collection> collection;
        std::shared_ptr<ValueArray> array;
        std::shared_ptr<quillon::Object> object;
    };
    static_assert(sizeof(quillon::Date) == sizeof(std::uint64_t));

    static bool Scalar(Kind k) { return k <= Kind::Date; }
    const Storage& Expect(Kind k) const {
        if (kind_ != k) [[unlikely]]
            WrongKind();
        return u_;
    }
    [[noreturn]] static void WrongKind();
    void CopyFrom(const Value& other);
    void MoveFrom(Value&& other) noexcept;
    void Release() noexcept;

    Storage u_;
    Kind kind_ = Kind::Empty;
};

// Map from text keys to values: keys compared exactly (case matters), entries kept
// in insertion order. Lookups past a few entries go through a hash index.
class Dictionary {
public:
    class NameTable;

    // A member name as dictionaries hold it: the text and its hash. A name made on
    // its own is counted by reference; a name of a NameTable lives as long as the
    // table, and copies of it count nothing.
    class Name {
    public:
        Name() = default;
        explicit Name(std::u16string text);
        Name(const Name& other) noexcept : node_(other.node_) {
            if (node_ && !node_->table) node_->refs.fetch_add(1, std::memory_order_relaxed);
        }
        Name(Name&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
        Name& operator=(Name other) noexcept {
            std::swap(node_, other.node_);
            return *this;
        }
        ~Name() {
            if (node_ && !node_->table && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                Free(node_);
        }

        explicit operator bool() const { return node_ != nullptr; }
        const std::u16string& text() const { return node_->text; }
        std::uint64_t hash() const { return node_->hash; }
        // The same name object (not merely the same text).
        bool SameAs(const Name& other) const { return node_ == other.node_; }
        // The table the name belongs to; nullptr for a name on its own.
        const NameTable* table() const { return node_->table; }

    private:
        friend class NameTable;
        struct Node {
            std::atomic<std::uint32_t> refs;
            const NameTable* table;
            std::uint64_t hash;
            std::u16string text;
        };
        static void Free(Node* node) noexcept;
        Node* node_ = nullptr;
    };

    // Names shared by the dictionaries of one document (the reader makes one per
    // document). A dictionary that shares the table holds its names without counting
    // each use: one count for the table instead of one per member.
    class NameTable {
    public:
        NameTable() = default;
        NameTable(const NameTable&) = delete;
        NameTable& operator=(const NameTable&) = delete;
        // A new name of the table (the caller looks up the names it already has).
        const Name& Make(std::u16string text);

    private:
        struct Slot {
            Name::Node node;
            Name handle;
        };
        std::deque<Slot> slots_;  // stays in place as it grows
    };

    // Whether two names are the same text, compared four units at a time (the
    // character traits compare unit by unit, and names are short).
    static bool SameName(std::u16string_view a, std::u16string_view b) {
        std::size_t n = a.size();
        if (n != b.size()) return false;
        const char16_t* x = a.data();
        const char16_t* y = b.data();
        for (; n >= 4; n -= 4, x += 4, y += 4) {
            std::uint64_t u, v;
            std::memcpy(&u, x, sizeof u);
            std::memcpy(&v, y, sizeof v);
            if (u != v) return false;
        }
        for (; n; --n)
            if (*x++ != *y++) return false;
        return true;
    }

    std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }
    bool Exists(std::u16string_view key) const { return FindIndex(key) >= 0; }

    // Fails with error 457 (duplicate key) when present, changing nothing (the key
    // is not moved from then).
    void Add(std::u16string&& key, Value&& value);
    void Add(const std::u16string& key, Value value) { Add(std::u16string(key), std::move(value)); }
    // A name of another table than the one this dictionary shares is copied.
    void Add(const Name& name, Value&& value);

    // Shares the table's names. Only an empty dictionary takes a table: one that holds
    // entries keeps its own, whose names they may be.
    void ShareNames(std::shared_ptr<const NameTable> table) {
        if (entries_.empty()) names_ = std::move(table);
    }

    // Reading a missing key enters it with the empty value, as the platform's
    // dictionary does.
    Value& Item(std::u16string_view key);
    // Reads without entering a missing key; nullptr when absent.
    const Value* Find(std::u16string_view key) const;
    void SetItem(std::u16string_view key, Value value) { Item(key) = std::move(value); }

    // Key and value at 0-based insertion position.
    const std::u16string& KeyAt(std::int32_t i) const {
        return entries_[static_cast<std::size_t>(i)].name.text();
    }
    const Value& ValueAt(std::int32_t i) const {
        return entries_[static_cast<std::size_t>(i)].value;
    }

    std::vector<std::u16string> keys() const;
    std::vector<Value> Items() const;

private:
    struct Entry {
        Name name;
        Value value;
    };

    // A table of slots one pointer wide, null while there is none (most dictionaries
    // are small and never have one): the slot count lives in the block ahead of the
    // slots.
    class IndexTable {
    public:
        IndexTable() = default;
        IndexTable(const IndexTable& other) {
            if (other.empty()) return;
            Allocate(other.size());
            std::memcpy(slots_, other.slots_, other.size() * sizeof(std::uint32_t));
        }
        IndexTable(IndexTable&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
        IndexTable& operator=(IndexTable other) noexcept {
            std::swap(slots_, other.slots_);
            return *this;
        }
        ~IndexTable() { clear(); }

        bool empty() const { return slots_ == nullptr; }
        std::size_t size() const {
            if (!slots_) return 0;
            std::uint64_t n;
            std::memcpy(&n, slots_ - kHeader, sizeof n);
            return static_cast<std::size_t>(n);
        }
        std::uint32_t& operator[](std::size_t i) { return slots_[i]; }
        std::uint32_t operator[](std::size_t i) const { return slots_[i]; }
        // count slots, all free.
        void assign(std::size_t count) {
            if (count != size()) {
                clear();
                Allocate(count);
            }
            std::memset(slots_, 0, count * sizeof(std::uint32_t));
        }
        void clear() noexcept {
            if (!slots_) return;
            Alloc().deallocate(slots_ - kHeader, size() + kHeader);
            slots_ = nullptr;
        }

    private:
        using Alloc = detail::PoolAllocator<std::uint32_t>;
        static constexpr std::size_t kHeader = 2;  // the count, as 64 bits
        void Allocate(std::size_t count) {
            std::uint32_t* block = Alloc().allocate(count + kHeader);
            const std::uint64_t n = count;
            std::memcpy(block, &n, sizeof n);
            slots_ = block + kHeader;
        }
        std::uint32_t* slots_ = nullptr;
    };
    using Entries = std::vector<Entry, detail::PoolAllocator<Entry>>;

public:
    // Walks the entries in insertion order as (key, value) pairs.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::pair<const std::u16string&, const Value&>;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;

        const_iterator() = default;
        explicit const_iterator(Entries::const_iterator at) : at_(at) {}
        reference operator*() const { return {at_->name.text(), at_->value}; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.at_ - b.at_;
        }
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        Entries::const_iterator at_;
    };

    const_iterator begin() const { return const_iterator(entries_.begin()); }
    const_iterator end() const { return const_iterator(entries_.end()); }

    // Removes a key; error 5 when absent.
    void Remove(std::u16string_view key);
    void RemoveAll();

    // Room for count entries (and their index) before they are added.
    void Reserve(std::int32_t count);
    // Gives back the room beyond the entries held.
    void Fit();

private:
    static std::size_t IndexSlots(std::size_t count);
    std::int32_t FindIndex(std::u16string_view key) const;
    void IndexEntry(std::uint32_t i);
    void Rehash(std::size_t slots);

    std::shared_ptr<const NameTable> names_;
    Entries entries_;
    // Open-addressing table of entry positions + 1 (0 = free); built once the
    // dictionary outgrows a linear scan.
    IndexTable index_;
};

// Ordered list of values, addressed from 1.
class Collection {
public:
    // The list kept inside, in the value model's own storage.
    using List = std::vector<Value, detail::PoolAllocator<Value>>;

    Collection() = default;
    // The values in the given order.
    explicit Collection(std::vector<Value>&& items)
        : items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}
    explicit Collection(List&& items) noexcept : items_(std::move(items)) {}

    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    void Add(Value&& value);
    void Add(const Value& value) { Add(Value(value)); }
    // Fails with error 9 (subscript out of range) outside 1..Count.
    const Value& Item(std::int32_t n) const;
    Value& Item(std::int32_t n);
    // Fails with error 9 outside 1..Count.
    void Remove(std::int32_t n);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    List items_;
};

// A rectangular array of values with any number of dimensions, each with its own
// bounds; elements kept with the last dimension varying fastest.
class ValueArray {
public:
    struct Bounds {
        std::int32_t lower;
        std::int32_t upper;
    };

    ValueArray() = default;  // never given dimensions
    // Fails with error 9 when an upper bound lies below its lower bound minus one.
    explicit ValueArray(std::vector<Bounds> dims);

    std::int32_t Dimensions() const { return static_cast<std::int32_t>(dims_.size()); }
    // d counted from 1.
    const Bounds& Dim(std::int32_t d) const { return dims_.at(static_cast<std::size_t>(d - 1)); }

    // One index per dimension; error 9 when an index lies outside its bounds.
    const Value& At(const std::vector<std::int32_t>& indexes) const;
    Value& At(const std::vector<std::int32_t>& indexes);

private:
    std::size_t Offset(const std::vector<std::int32_t>& indexes) const;

    std::vector<Bounds> dims_;
    std::vector<Value> elements_;
};

}  // namespace quillon
