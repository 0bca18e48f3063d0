// quillon-cli json [FILE]: parse with the lenient reader, write the value back.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "json/JSON.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {

namespace {

// Each stage's input is released once the next stage holds its content, and the
// written text goes out piece by piece: a large document is never held in more
// than two forms at once.
template <class Text>
void Release(Text& text) {
    Text().swap(text);
}

// A text in pages of its own, so that the part the reader has passed can be given
// back to the system while it reads the rest: the text is twice the size of the
// document, and is otherwise held whole until the last value is made.
class PagedText {
public:
    // Room for capacity units; pages not written to take no memory.
    explicit PagedText(std::size_t capacity)
        : bytes_(std::max<std::size_t>(capacity, 1) * sizeof(char16_t)) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char16_t*>(p);
    }
    PagedText(const PagedText&) = delete;
    PagedText& operator=(const PagedText&) = delete;
    ~PagedText() { munmap(data_, bytes_); }

    char16_t* data() { return data_; }

    // Gives back the whole pages before the first units units; they are not read again.
    void Passed(std::size_t units) {
        static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t end = std::min(units * sizeof(char16_t), bytes_) / page * page;
        if (end <= released_) return;
        madvise(reinterpret_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

private:
    std::size_t bytes_;
    char16_t* data_ = nullptr;
    std::size_t released_ = 0;  // bytes from the start given back
};

}  // namespace

int JsonCommand(const Args& args, const settings::Settings& settings) {
    if (args.size() > 1) {
        WriteErr("usage: quillon-cli json [FILE]\n");
        return kExitUsage;
    }
    std::string bytes;
    if (!ReadInput(args, 0, bytes, settings.maxInputBytes)) return kExitUsage;
    std::string_view view(bytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);  // a UTF-8 byte-order mark

    Value root;
    {
        PagedText text(view.size());
        const std::size_t units = utf8::ToUtf16(view, text.data());
        Release(bytes);
        root = JSON::ParseJson(std::u16string_view(text.data(), units),
                               [&text](std::size_t passed) { text.Passed(passed); });
    }
    std::u16string errors = JSON::ParseErrorText();
    if (!root.IsNothing()) {
        // A piece may end inside a surrogate pair: its first half waits for the next.
        std::u16string carry;
        JSON::WriteJsonText(root, [&carry](std::u16string_view piece) {
            std::u16string_view whole = piece;
            if (!carry.empty()) {
                carry.append(piece);
                whole = carry;
            }
            std::size_t n = whole.size();
            if (n && whole[n - 1] >= 0xD800 && whole[n - 1] <= 0xDBFF) --n;
            WriteOut(utf8::FromUtf16(whole.substr(0, n)));
            carry = std::u16string(whole.substr(n));
        });
        WriteOut(utf8::FromUtf16(carry) + "\n");
    }
    if (!errors.empty()) {
        std::string e = utf8::FromUtf16(errors);
        if (e.back() != '\n') e += '\n';  // "Invalid JSON" has no line end of its own
        WriteErr(e);
        return 1;
    }
    return 0;
}

}  // namespace quillon::cli
