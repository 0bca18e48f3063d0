/*
 * Carries out the builder's out-of-line operations. The text lives in a std::u16string that grows
 * by its own rules, while capacity_ is only a reported figure. GrowByChunks raises that figure in
 * whole chunks before content grows, and Clear, the rvalue toString and HeapMinimize lower it.
 */
#include "json/cStringBuilder.h"

#include <algorithm>
#include <limits>

#include "platform/error.h"
#include "platform/textcase.h"

namespace quillon {

std::int32_t cStringBuilder::Capacity() const {
    // capacity_ is 64-bit so that chunk arithmetic cannot overflow, and it is clamped here to the
    // int32 maximum.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(capacity_, std::numeric_limits<std::int32_t>::max()));
}

void cStringBuilder::ChunkSize(std::int32_t iChunkSize) {
    if (iChunkSize >= 1) chunk_ = iChunkSize;
}

void cStringBuilder::GrowByChunks(std::int64_t needed) {
    if (needed <= capacity_) return;
    // The count of chunks is rounded up. With capacity 8192, chunk 8192 and needed 8193, this
    // gives (1+8191)/8192 = 1 chunk, so capacity becomes 16384. With capacity 0 and needed 20000,
    // it gives 3 chunks, so 24576.
    std::int64_t chunks = (needed - capacity_ + chunk_ - 1) / chunk_;
    capacity_ += chunks * chunk_;
}

void cStringBuilder::TheString(std::u16string_view sThis) {
    if (sThis.empty()) {
        Clear();
        return;
    }
    GrowByChunks(static_cast<std::int64_t>(sThis.size()));
    content_.assign(sThis);
}

void cStringBuilder::Clear() {
    // Swapping with an empty string releases the storage itself, not just the length.
    std::u16string().swap(content_);
    capacity_ = 0;
}

void cStringBuilder::AppendNL(std::u16string_view sThis) {
    Append(sThis);
    Append(u"\r\n");
}

void cStringBuilder::Insert(std::int32_t iIndex, std::u16string_view sThis) {
    // An index equal to Length() is allowed and means the end of the text. It is checked before
    // the empty-text return, so a bad index fails even with nothing to insert.
    if (iIndex < 0 || iIndex > Length()) throw Error(kErrSubscriptOutOfRange);
    if (sThis.empty()) return;
    GrowByChunks(static_cast<std::int64_t>(content_.size()) +
                 static_cast<std::int64_t>(sThis.size()));
    content_.insert(static_cast<std::size_t>(iIndex), sThis);
}

void cStringBuilder::Remove(std::int32_t iIndex, std::int32_t lLen) {
    // The sum is taken in 64 bits so that a large iIndex + lLen cannot wrap past the check.
    if (iIndex < 0 || lLen < 0 ||
        static_cast<std::int64_t>(iIndex) + lLen > static_cast<std::int64_t>(Length()))
        throw Error(kErrSubscriptOutOfRange);
    content_.erase(static_cast<std::size_t>(iIndex), static_cast<std::size_t>(lLen));
}

std::int32_t cStringBuilder::Find(std::u16string_view sToFind, std::int32_t lStartIndex,
                                  int compare) const {
    std::size_t start = lStartIndex < 1 ? 0 : static_cast<std::size_t>(lStartIndex) - 1;
    if (start > content_.size()) return 0;
    std::size_t at;
    if (compare == vbTextCompare) {
        auto eq = [](char16_t a, char16_t b) {
            return textcase::ToLower(a) == textcase::ToLower(b);
        };
        auto it = std::search(content_.begin() + static_cast<std::ptrdiff_t>(start), content_.end(),
                              sToFind.begin(), sToFind.end(), eq);
        // std::search returns its start for an empty needle, so only a non-empty needle that runs
        // off the end counts as no match.
        if (it == content_.end() && !sToFind.empty()) return 0;
        at = static_cast<std::size_t>(it - content_.begin());
    } else {
        at = std::u16string_view(content_).find(sToFind, start);
        if (at == std::u16string_view::npos) return 0;
    }
    return static_cast<std::int32_t>(at + 1);
}

void cStringBuilder::HeapMinimize() {
    std::int64_t spare = capacity_ - static_cast<std::int64_t>(content_.size());
    if (spare <= chunk_) return;
    // Take whole chunks off while more than one chunk of room would remain.
    std::int64_t chunks = (spare - 1) / chunk_;
    // With capacity 24576, 100 characters and chunk 8192, spare is 24476 and chunks = 24475/8192 =
    // 2, which leaves capacity 8192.
    capacity_ -= chunks * chunk_;
    content_.shrink_to_fit();
}

}  // namespace quillon
