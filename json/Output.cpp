// The JSON writer's output and the scratch buffer each thread writes its texts in.
#include "json/Output.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace quillon::JSON::detail {

// A thread's buffer for the texts it writes, kept from one text to the next. A text
// is written there and then copied once into a string of its own length: memory that
// is written text after text stays mapped, where a new buffer for each large text
// would have its pages mapped and faulted in anew, and filled before use.
struct Scratch {
    std::unique_ptr<char16_t[]> units;
    std::size_t capacity = 0;
    bool busy = false;  // an Output of this thread writes in it
};

namespace {

thread_local Scratch tScratch;

// A thread keeps at most this many units of scratch (8 MiB), and at least this many.
constexpr std::size_t kScratchKept = std::size_t{1} << 22;
constexpr std::size_t kScratchLeast = std::size_t{1} << 12;

}  // namespace

Output::Output(std::size_t expected) {
    if (tScratch.busy) {
        // A text written while another is (from code the writing calls).
        AddPiece(std::max<std::size_t>(expected, 16), 0);
        return;
    }
    const std::size_t wanted = std::max(std::min(expected, kScratchKept), kScratchLeast);
    if (tScratch.capacity < wanted) {
        tScratch.units.reset();
        tScratch.capacity = 0;
        tScratch.units = std::make_unique_for_overwrite<char16_t[]>(wanted);
        tScratch.capacity = wanted;
    }
    pieces_.push_back({nullptr, tScratch.units.get(), tScratch.capacity, 0});
    Enter(pieces_.back());
    scratch_ = &tScratch;
    scratch_->busy = true;
}

Output::Output(std::size_t firstPiece, const Sink* sink) : sink_(sink) {
    AddPiece(std::max<std::size_t>(firstPiece, 16), 0);
}

Output::~Output() {
    if (!scratch_) return;
    const std::size_t length = Length();
    if (length > scratch_->capacity && scratch_->capacity < kScratchKept) {
        pieces_.clear();
        const std::size_t capacity = std::min(std::bit_ceil(length), kScratchKept);
        scratch_->units.reset();
        scratch_->units.reset(new (std::nothrow) char16_t[capacity]);
        scratch_->capacity = scratch_->units ? capacity : 0;
    }
    scratch_->busy = false;
}

void Output::Truncate(std::size_t length) {
    while (pieces_.size() > 1 && pieces_.back().start > length) pieces_.pop_back();
    Enter(pieces_.back());
    cur_ = begin_ + (length - base_);
}

std::u16string Output::Take() {
    Seal();
    std::u16string text;
    text.reserve(Length());
    for (const Piece& piece : pieces_) text.append(piece.data, piece.used);
    return text;
}

void Output::Finish() {
    Seal();
    for (const Piece& piece : pieces_)
        if (piece.used) (*sink_)(std::u16string_view(piece.data, piece.used));
}

void Output::AddPiece(std::size_t capacity, std::size_t start) {
    auto units = std::make_unique_for_overwrite<char16_t[]>(capacity);
    char16_t* const data = units.get();
    pieces_.push_back({std::move(units), data, capacity, start});
    Enter(pieces_.back());
}

void Output::Grow(std::size_t n) {
    Seal();
    const std::size_t start = Length();
    if (sink_ && held_ == 0) {
        // The sink takes what is written; one piece of a fixed size is reused.
        for (const Piece& piece : pieces_)
            if (piece.used) (*sink_)(std::u16string_view(piece.data, piece.used));
        pieces_.erase(pieces_.begin(), pieces_.end() - 1);
        if (pieces_.back().capacity >= n) {
            pieces_.back().start = start;
            pieces_.back().used = 0;
            Enter(pieces_.back());
        } else {
            pieces_.clear();
            AddPiece(n, start);
        }
        return;
    }
    // Each new piece as large as the text so far: few pieces, none copied.
    AddPiece(std::max(n, start), start);
}

}  // namespace quillon::JSON::detail
