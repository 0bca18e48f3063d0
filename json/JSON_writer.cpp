// The JSON writer: values to JSON text, written depth first into one Output
// (json/Output.h); numbers and texts are written by NumberWrite.h and TextWrite.h,
// and the records documents of the two exports by RecordExport.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/JSON.h"
#include "json/NumberWrite.h"
#include "json/Output.h"
#include "json/TextWrite.h"
#include "platform/error.h"

namespace quillon::JSON {
namespace {

using detail::AppendDateText;
using detail::AppendJsonEscaped;
using detail::AppendNameEscaped;
using detail::CopyName;
using detail::kNumberRoom;
using detail::Output;
using detail::WriteInteger;
using detail::WriteReal;

// Containers nested deeper than this (a dictionary that holds itself, say) fail with
// error 28 instead of overflowing the stack. Twice what the reader builds, and still
// within a 1 MiB stack in sanitizer builds.
constexpr int kMaxWriteDepth = 2 * kMaxDepth;

// The kinds whose text as a member is short and never fails to be written: written
// in room made together with what goes before them.
bool IsPlainScalar(Value::Kind kind) {
    static_assert(Value::Kind::Empty < Value::Kind::Real && Value::Kind::Null < Value::Kind::Real &&
                  Value::Kind::Boolean < Value::Kind::Real &&
                  Value::Kind::Integer < Value::Kind::Real &&
                  Value::Kind::LongInteger < Value::Kind::Real &&
                  Value::Kind::Date > Value::Kind::Real && Value::Kind::Text > Value::Kind::Real);
    return kind <= Value::Kind::Real || kind == Value::Kind::Object;
}

// Writes a member of a plain scalar kind at o (room for kNumberRoom units); returns
// the end. The empty value and other objects are null there.
char16_t* WritePlainScalar(char16_t* o, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Boolean:
            if (value.AsBoolean()) {
                std::memcpy(o, u"true", 4 * sizeof(char16_t));
                return o + 4;
            }
            std::memcpy(o, u"false", 5 * sizeof(char16_t));
            return o + 5;
        case Value::Kind::Integer:
            return WriteInteger(o, value.AsInteger());
        case Value::Kind::LongInteger:
            return WriteInteger(o, value.AsLongInteger());
        case Value::Kind::Real:
            return WriteReal(o, value.AsReal());
        default:
            std::memcpy(o, u"null", 4 * sizeof(char16_t));
            return o + 4;
    }
}

// The entries of a collection as a plain array. The recursive steps loop with
// pointers and indexes (iterator objects would widen every level's frame in
// sanitizer builds).
static_assert(std::contiguous_iterator<decltype(std::declval<const Collection&>().begin())>);
QUILLON_OUT_OF_LINE_IN_SANITIZER_BUILDS const Value* Items(const Collection& c) {
    return std::to_address(c.begin());
}

class Writer {
public:
    explicit Writer(Output& out) : out_(out) {}

    // A value on its own: one without text of its own writes nothing.
    void WriteValue(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Empty:
            case Value::Kind::Object:
                break;  // any other object, or nothing: the empty text
            case Value::Kind::Dictionary:
                if (const auto& d = value.AsDictionary()) WriteDictionary(*d);
                break;
            case Value::Kind::Collection:
                if (const auto& c = value.AsCollection()) WriteCollection(*c);
                break;
            case Value::Kind::Array:
                if (const auto& a = value.AsArray()) WriteArray(*a);
                break;
            default:
                WriteMember(value, false);  // the rest always write something, or fail
                break;
        }
    }

    // inside: called for an entry of a dimension, not on its own.
    void WriteArrayLevel(const ValueArray& array, std::int32_t d, std::vector<std::int32_t>& chosen,
                         bool inside = false) {
        if (d >= 1 && d <= array.Dimensions()) {
            Enter();
            const ValueArray::Bounds bounds = array.Dim(d);
            out_.Put(u'[');
            for (std::int64_t k = bounds.lower; k <= bounds.upper; ++k) {
                if (k != bounds.lower) out_.Put(u',');
                chosen.push_back(static_cast<std::int32_t>(k));
                WriteArrayLevel(array, d + 1, chosen, true);
                chosen.pop_back();
            }
            out_.Put(u']');
            --depth_;
            return;
        }
        const std::size_t mark = out_.Length();
        const int depth = depth_;
        struct HoldOutput {
            Output& out;
            explicit HoldOutput(Output& o) : out(o) { out.Hold(); }
            ~HoldOutput() { out.Release(); }
        } hold(out_);  // a failing element is cut back to the mark
        try {
            WriteValue(array.At(chosen));
        } catch (const Error&) {
            if (exhausted_) throw;  // running out of depth fails the whole text
            out_.Truncate(mark);
            depth_ = depth;
        }
        // Inside the array an element without text (empty, or failed) is null; on its
        // own it stays the empty text.
        if (inside && out_.Length() == mark) out_.Put(u"null");
    }

private:
    // One level down; the level's writer steps back up when it is done. A failure
    // leaves the count high, and the element that swallows it restores the count.
    void Enter() {
        if (depth_ == kMaxWriteDepth) Exhausted();
        ++depth_;
    }

    [[noreturn, gnu::noinline, gnu::cold]] void Exhausted() {
        exhausted_ = true;
        throw Error(kErrOutOfStackSpace);
    }

    // A member's value or an element, after a comma when comma is set: one without
    // text of its own (the empty value, another object, nothing) is written as null,
    // so that the text stays JSON.
    void WriteMember(const Value& value, bool comma) {
        const Value::Kind kind = value.kind();
        if (IsPlainScalar(kind)) {
            // The comma and the value in room made once.
            char16_t* o = out_.Room(kNumberRoom + 1);
            *o = u',';
            o += comma;
            out_.CommitTo(WritePlainScalar(o, value));
            return;
        }
        if (comma) out_.Put(u',');
        switch (kind) {
            case Value::Kind::Date:
                out_.Put(u'"');
                AppendDateText(out_, value.AsDate());
                out_.Put(u'"');
                break;
            case Value::Kind::Text:
                out_.Put(u'"');
                AppendJsonEscaped(out_, value.AsText());
                out_.Put(u'"');
                break;
            case Value::Kind::Dictionary:
                if (const auto& d = value.AsDictionary())
                    WriteDictionary(*d);
                else
                    out_.Put(u"null");
                break;
            case Value::Kind::Collection:
                if (const auto& c = value.AsCollection())
                    WriteCollection(*c);
                else
                    out_.Put(u"null");
                break;
            case Value::Kind::Array: {
                // An array without dimensions writes nothing: null here.
                const std::size_t mark = out_.Length();
                if (const auto& a = value.AsArray()) WriteArray(*a);
                if (out_.Length() == mark) out_.Put(u"null");
                break;
            }
            default:
                break;
        }
    }

    // Containers are written out of line, keeping the frame of each level small.
    [[gnu::noinline]] void WriteArray(const ValueArray& array) {
        std::vector<std::int32_t> chosen;
        chosen.reserve(static_cast<std::size_t>(array.Dimensions()));
        WriteArrayLevel(array, 1, chosen);
    }

    [[gnu::noinline]] void WriteDictionary(const Dictionary& dict) {
        Enter();
        out_.Put(u'{');
        for (std::int32_t i = 0; i < dict.Count(); ++i) {
            const std::u16string& key = dict.KeyAt(i);
            const std::size_t n = key.size();
            // The usual name is copied as it is checked, with its quotes in one piece;
            // one that needs escapes is written again from its start.
            // A plain scalar value goes in the same room.
            const Value& value = dict.ValueAt(i);
            char16_t* o = out_.Room(n + 4 + kNumberRoom);
            if (i) *o++ = u',';
            *o++ = u'"';
            if (!CopyName(o, key.data(), n)) {
                o += n;
                *o++ = u'"';
                *o++ = u':';
                if (IsPlainScalar(value.kind())) {
                    out_.CommitTo(WritePlainScalar(o, value));
                    continue;
                }
                out_.CommitTo(o);
            } else {
                if (i) out_.Put(u',');
                out_.Put(u'"');
                AppendNameEscaped(out_, key);
                out_.Put(u"\":");
            }
            WriteMember(value, false);
        }
        out_.Put(u'}');
        --depth_;
    }

    [[gnu::noinline]] void WriteCollection(const Collection& items) {
        Enter();
        const Value* const first = Items(items);
        const Value* const end = first + items.Count();
        const Value* item = first;
        if (end - first <= 4) {
            // A few elements (a point's coordinates, say): the plain scalars among the
            // first of them in room made once, with the brackets.
            char16_t* o = out_.Room(static_cast<std::size_t>(end - first) * (kNumberRoom + 1) + 2);
            *o++ = u'[';
            for (; item != end && IsPlainScalar(item->kind()); ++item) {
                *o = u',';
                o += item != first;
                o = WritePlainScalar(o, *item);
            }
            if (item == end) {
                *o++ = u']';
                out_.CommitTo(o);
                --depth_;
                return;
            }
            out_.CommitTo(o);
        } else {
            out_.Put(u'[');
        }
        for (; item != end; ++item) WriteMember(*item, item != first);
        out_.Put(u']');
        --depth_;
    }

    Output& out_;
    int depth_ = 0;
    bool exhausted_ = false;
};

// With a sink, the text goes out in pieces of about this many units.
constexpr std::size_t kSinkPiece = std::size_t{1} << 16;

}  // namespace

std::u16string ToJsonText(const Value& value) {
    Output out(0);
    Writer(out).WriteValue(value);
    return out.Take();
}

void WriteJsonText(const Value& value, const std::function<void(std::u16string_view)>& sink) {
    Output out(kSinkPiece, &sink);
    Writer(out).WriteValue(value);
    out.Finish();
}

std::u16string WriteArrayLevel(const ValueArray& array, std::int32_t d,
                               const std::vector<std::int32_t>& chosen) {
    Output out(256);
    std::vector<std::int32_t> indexes(chosen);
    Writer(out).WriteArrayLevel(array, d, indexes);
    return out.Take();
}

}  // namespace quillon::JSON
