// The JSON writer's output: the text being written, in pieces that are never copied
// into larger ones, the first of them in a scratch buffer the writing thread keeps.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::JSON::detail {

struct Scratch;

// The text being written: a first piece, and further pieces (never a copy into a
// larger one) for a text that outgrows it. Short pieces of output (a number, an
// escape) go straight into room made ahead, costing no call of their own. Without a
// sink the first piece is the thread's scratch, and Take copies the text out; with a
// sink, finished pieces are handed on as the text grows, except while a mark taken
// for Truncate may still be used.
class Output {
public:
    using Sink = std::function<void(std::u16string_view)>;

    // A text taken whole at the end; expected: its likely length, if known.
    explicit Output(std::size_t expected);

    // A text handed to sink in pieces of about firstPiece units.
    Output(std::size_t firstPiece, const Sink* sink);

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The scratch is given back; one that a text outgrew is replaced by a larger one
    // for the next (up to kScratchKept), if memory allows.
    ~Output();

    // At least n writable code units at the end of the text.
    char16_t* Room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) Grow(n);
        return cur_;
    }
    void Commit(std::size_t n) { cur_ += n; }
    // The text now ends at end, inside the room made.
    void CommitTo(char16_t* end) { cur_ = end; }

    void Put(char16_t c) {
        *Room(1) = c;
        ++cur_;
    }
    void Put(const char16_t* s, std::size_t n) {
        char16_t* o = Room(n);
        if (n > 16)
            std::memcpy(o, s, n * sizeof(char16_t));
        else
            for (std::size_t i = 0; i < n; ++i) o[i] = s[i];
        cur_ += n;
    }
    template <std::size_t N>
    void Put(const char16_t (&literal)[N]) {
        Put(literal, N - 1);
    }
    void Put(std::u16string_view s) { Put(s.data(), s.size()); }

    std::size_t Length() const { return base_ + static_cast<std::size_t>(cur_ - begin_); }

    // Back to an earlier length, which must not have been handed to the sink yet.
    void Truncate(std::size_t length);

    // While held, nothing goes to the sink (a mark may be truncated back to).
    void Hold() { ++held_; }
    void Release() { --held_; }

    // The whole text, in a string of its own length.
    std::u16string Take();

    // Hands the rest of the text to the sink.
    void Finish();

private:
    struct Piece {
        std::unique_ptr<char16_t[]> owned;  // none for the scratch
        char16_t* data;                     // the text is its first used units
        std::size_t capacity;
        std::size_t start;  // length of the text before this piece
        std::size_t used = 0;
    };

    void Seal() { pieces_.back().used = static_cast<std::size_t>(cur_ - begin_); }

    // Writing continues in this piece, from its start.
    void Enter(Piece& piece) {
        begin_ = cur_ = piece.data;
        end_ = begin_ + piece.capacity;
        base_ = piece.start;
    }

    // A further piece, its units not initialised: only those written are read.
    void AddPiece(std::size_t capacity, std::size_t start);

    [[gnu::noinline]] void Grow(std::size_t n);

    const Sink* sink_ = nullptr;
    Scratch* scratch_ = nullptr;  // the first piece's, while this writes in it
    int held_ = 0;
    std::vector<Piece> pieces_;
    char16_t* begin_ = nullptr;  // the last piece
    char16_t* cur_ = nullptr;    // the end of the text, inside the last piece
    char16_t* end_ = nullptr;    // the end of the last piece
    std::size_t base_ = 0;       // the length of the text before the last piece
};

}  // namespace quillon::JSON::detail
