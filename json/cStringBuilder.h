// cStringBuilder: a text builder that reports its room in whole chunks (8192
// characters by default) while its storage grows geometrically, so that N
// characters appended in small pieces cost O(N) overall.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quillon {

class cStringBuilder {
public:
    enum CompareMethod : int { vbBinaryCompare = 0, vbTextCompare = 1 };

    cStringBuilder() = default;

    std::int32_t Length() const { return static_cast<std::int32_t>(content_.size()); }
    std::int32_t Capacity() const;
    std::int32_t ChunkSize() const { return chunk_; }
    // A chunk size below 1 character is ignored: the previous size stays.
    void ChunkSize(std::int32_t iChunkSize);

    std::u16string toString() const& { return content_; }
    // A builder read once and dropped hands its text over without a copy.
    std::u16string toString() && {
        capacity_ = 0;
        return std::move(content_);
    }
    // The content without copying it out.
    std::u16string_view View() const { return content_; }

    void TheString(std::u16string_view sThis);
    void Clear();

    void AppendNL(std::u16string_view sThis);
    void Append(std::u16string_view sThis) {
        const std::int64_t needed =
            static_cast<std::int64_t>(content_.size()) + static_cast<std::int64_t>(sThis.size());
        if (needed > capacity_) GrowByChunks(needed);
        content_.append(sThis.data(), sThis.size());
    }
    void Append(char16_t c) {
        const std::int64_t needed = static_cast<std::int64_t>(content_.size()) + 1;
        if (needed > capacity_) GrowByChunks(needed);
        content_.push_back(c);
    }
    void AppendByVal(std::u16string sThis) { Append(std::u16string_view(sThis)); }

    // Fail with error 9 (subscript out of range) and change nothing when the
    // indexes lie outside the content.
    void Insert(std::int32_t iIndex, std::u16string_view sThis);
    void InsertByVal(std::int32_t iIndex, std::u16string sThis) {
        Insert(iIndex, std::u16string_view(sThis));
    }
    void Remove(std::int32_t iIndex, std::int32_t lLen);

    // 1-based position of the first match at or after lStartIndex (values below 1
    // start at 1), or 0.
    std::int32_t Find(std::u16string_view sToFind, std::int32_t lStartIndex = 1,
                      int compare = vbBinaryCompare) const;

    void HeapMinimize();

private:
    // Raise the reported capacity by whole chunks until `needed` characters fit.
    void GrowByChunks(std::int64_t needed);

    std::u16string content_;     // exactly the content; growth of the storage is the string's own
    std::int64_t capacity_ = 0;  // reported room, always a whole number of chunk steps
    std::int32_t chunk_ = 8192;  // characters
};

}  // namespace quillon
