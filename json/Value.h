// The JSON value model shared by the reader, the writer and the script evaluator:
// scalars, texts, Dictionary (insertion-ordered, exact keys) and Collection
// (1-based), plus the date and the multi-dimensional array that only the writer takes.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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
    std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }
    bool Exists(std::u16string_view key) const { return FindIndex(key) >= 0; }

    // Fails with error 457 (duplicate key) when present, changing nothing (the key
    // is not moved from then).
    void Add(std::u16string&& key, Value&& value);
    void Add(const std::u16string& key, Value value) { Add(std::u16string(key), std::move(value)); }

    // Reading a missing key enters it with the empty value, as the platform's
    // dictionary does.
    Value& Item(std::u16string_view key);
    // Reads without entering a missing key; nullptr when absent.
    const Value* Find(std::u16string_view key) const;
    void SetItem(std::u16string_view key, Value value) { Item(key) = std::move(value); }

    // Key and value at 0-based insertion position.
    const std::u16string& KeyAt(std::int32_t i) const {
        return entries_[static_cast<std::size_t>(i)].first;
    }
    const Value& ValueAt(std::int32_t i) const {
        return entries_[static_cast<std::size_t>(i)].second;
    }

    std::vector<std::u16string> keys() const;
    std::vector<Value> Items() const;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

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

    std::vector<std::pair<std::u16string, Value>,
                detail::PoolAllocator<std::pair<std::u16string, Value>>>
        entries_;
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
