// The JSON value model shared by the reader, the writer and the script evaluator:
// scalars, texts, Dictionary (insertion-ordered, exact keys) and Collection
// (1-based), plus the date and the multi-dimensional array that only the writer takes.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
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

    Value() = default;  // the empty value
    static Value Null() { return Value(NullTag{}); }
    Value(NullTag) : v_(NullTag{}) {}
    Value(bool b) : v_(b) {}
    Value(std::int32_t i) : v_(i) {}
    Value(std::int64_t i) : v_(i) {}  // integers beyond 32 bits
    Value(double d) : v_(d) {}
    Value(quillon::Date d) : v_(d) {}
    Value(std::u16string s) : v_(std::move(s)) {}
    Value(std::u16string_view s) : v_(std::u16string(s)) {}
    Value(const char16_t* s) : v_(std::u16string(s)) {}
    // A narrow text would otherwise convert to the boolean true; texts are UTF-16.
    Value(const char*) = delete;
    Value(std::shared_ptr<quillon::Dictionary> d) : v_(std::move(d)) {}
    Value(std::shared_ptr<quillon::Collection> c) : v_(std::move(c)) {}
    Value(std::shared_ptr<ValueArray> a) : v_(std::move(a)) {}
    // A null pointer here is the reference to nothing.
    Value(std::shared_ptr<quillon::Object> o) : v_(std::move(o)) {}
    static Value Nothing() { return Value(std::shared_ptr<quillon::Object>()); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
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

    bool AsBoolean() const { return std::get<bool>(v_); }
    std::int32_t AsInteger() const { return std::get<std::int32_t>(v_); }
    std::int64_t AsLongInteger() const { return std::get<std::int64_t>(v_); }
    double AsReal() const { return std::get<double>(v_); }
    quillon::Date AsDate() const { return std::get<quillon::Date>(v_); }
    const std::u16string& AsText() const { return std::get<std::u16string>(v_); }
    const std::shared_ptr<quillon::Dictionary>& AsDictionary() const {
        return std::get<std::shared_ptr<quillon::Dictionary>>(v_);
    }
    const std::shared_ptr<quillon::Collection>& AsCollection() const {
        return std::get<std::shared_ptr<quillon::Collection>>(v_);
    }
    const std::shared_ptr<ValueArray>& AsArray() const {
        return std::get<std::shared_ptr<ValueArray>>(v_);
    }
    const std::shared_ptr<quillon::Object>& AsObject() const {
        return std::get<std::shared_ptr<quillon::Object>>(v_);
    }

    // Same kind and same content; containers compare by content, depth first.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<EmptyTag, NullTag, bool, std::int32_t, std::int64_t, double, quillon::Date,
                 std::u16string, std::shared_ptr<quillon::Dictionary>,
                 std::shared_ptr<quillon::Collection>, std::shared_ptr<ValueArray>,
                 std::shared_ptr<quillon::Object>>
        v_;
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

    // The hash that names carry, for finding a name by its text.
    static std::uint64_t HashName(std::u16string_view text);

    std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }
    bool Exists(std::u16string_view key) const { return FindIndex(key) >= 0; }

    // Fails with error 457 (duplicate key) when present, changing nothing (the key
    // is not moved from then).
    void Add(std::u16string&& key, Value&& value);
    void Add(const std::u16string& key, Value value) { Add(std::u16string(key), std::move(value)); }
    // A name of another table than the one this dictionary shares is copied.
    void Add(const Name& name, Value&& value);

    // Shares the table's names (before any entry is added).
    void ShareNames(std::shared_ptr<const NameTable> table) { names_ = std::move(table); }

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
    std::int32_t FindIndex(std::u16string_view key, std::uint64_t hash) const;
    void IndexEntry(std::uint32_t i);
    void Rehash(std::size_t slots);

    std::shared_ptr<const NameTable> names_;
    Entries entries_;
    // Open-addressing table of entry positions + 1 (0 = free); built once the
    // dictionary outgrows a linear scan.
    std::vector<std::uint32_t, detail::PoolAllocator<std::uint32_t>> index_;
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
