/*
 * Counts how often each distinct text is added and hands the entries back in bucket order. Adding
 * and looking up both reduce a text to a bucket and a hash, then compare candidates in that
 * bucket. The case rule is fixed at construction and feeds the bucket, the hash and the comparison
 * alike, so spellings that count as equal meet in one entry. A resumable cursor, separate from
 * adding and clearing, drives the walk.
 */
#pragma once
// A deliberately plain counting table: 166666 chained buckets, bucket chosen by a bit-at-a-time
// CRC-32 of the UTF-16LE bytes, entries compared by their 31-bit hash and then unit by unit.
// The real table must behave exactly like it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/text.h"

namespace table_test {

inline char16_t lowerAscii(char16_t u) {
    return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
}

// Passing an earlier result as the seed continues that CRC, because the two inversions cancel out.
inline std::uint32_t referenceCrc32(ravmo::TextView text, int caseSensitive, std::uint32_t seed) {
    std::uint32_t crc = ~seed;
    for (char16_t unit : text) {
        if (caseSensitive == 0) unit = lowerAscii(unit);
        const unsigned char bytes[2] = {static_cast<unsigned char>(unit & 0xFF),
                                        static_cast<unsigned char>(unit >> 8)};
        for (const unsigned char byte : bytes) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// Setting the low bit keeps the hash of a non-empty text from being 0, and the mask keeps it
// non-negative. Different texts can collide: with case ignored, "b" gives 66 | 1 = 67 and "c"
// gives 67, hence the full comparison after a hash match.
inline std::int32_t referenceEntryHash(ravmo::TextView text, int caseSensitive) {
    if (text.empty()) return 0;
    std::uint32_t h = 0;
    for (char16_t unit : text) {
        std::uint32_t u = unit;
        if (caseSensitive == 0 && u >= 0x61 && u <= 0x7A) u -= 32;
        h = h * 5 + u;
    }
    return static_cast<std::int32_t>((h | 1u) & 0x7FFFFFFFu);
}

inline bool referenceEquals(ravmo::TextView a, ravmo::TextView b, int caseSensitive) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = caseSensitive != 0 ? a[i] : lowerAscii(a[i]);
        const char16_t y = caseSensitive != 0 ? b[i] : lowerAscii(b[i]);
        if (x != y) return false;
    }
    return true;
}

class ReferenceTable {
public:
    static constexpr std::int64_t kBuckets = 166666;

    explicit ReferenceTable(int caseSensitive)
        : caseSensitive_(caseSensitive), buckets_(kBuckets) {}

    std::int64_t addText(ravmo::TextView text) {
        if (text.empty()) return 0;
        auto& bucket = buckets_[bucketOf(text)];
        const std::int32_t h = referenceEntryHash(text, caseSensitive_);
        for (auto& e : bucket)
            if (e.hash == h && referenceEquals(e.text, text, caseSensitive_)) return ++e.count;
        // Appending keeps a bucket in order of first arrival, which the walk reproduces, and the
        // stored text keeps its first spelling.
        bucket.push_back({h, 1, ravmo::Text(text)});
        ++members_;
        // Charged once per distinct text: three units add 2 * 3 + 10 = 16, and repeats add
        // nothing.
        bytes_ += 2 * static_cast<std::int64_t>(text.size()) + 10;
        return 1;
    }

    std::int64_t countOf(ravmo::TextView text) const {
        if (text.empty()) return 0;
        const std::int32_t h = referenceEntryHash(text, caseSensitive_);
        for (const auto& e : buckets_[bucketOf(text)])
            if (e.hash == h && referenceEquals(e.text, text, caseSensitive_)) return e.count;
        return 0;
    }

    // The cursor walk step by step. A cursor left behind a clear that points past the end of
    // a bucket moves on to the next bucket.
    int nextEntry(ravmo::Text& out, std::int64_t* count = nullptr) {
        while (cursorBucket_ >= 0 && cursorBucket_ < kBuckets) {
            const auto& b = buckets_[static_cast<std::size_t>(cursorBucket_)];
            if (cursorPosition_ < static_cast<std::int64_t>(b.size())) break;
            cursorPosition_ = 0;
            ++cursorBucket_;
        }
        // The end of a walk rewinds the cursor, so the next call starts over; out and count stay
        // untouched.
        if (cursorBucket_ < 0 || cursorBucket_ >= kBuckets) {
            cursorBucket_ = 0;
            cursorPosition_ = 0;
            return 0;
        }
        const auto& b = buckets_[static_cast<std::size_t>(cursorBucket_)];
        const Entry& e = b[static_cast<std::size_t>(cursorPosition_)];
        if (count != nullptr) *count = e.count;
        // Taking a bucket's last entry moves on at once, so a text appended to that bucket
        // afterwards is missed until the next walk.
        if (++cursorPosition_ >= static_cast<std::int64_t>(b.size())) {
            cursorPosition_ = 0;
            ++cursorBucket_;
        }
        out = e.text;
        return 1;
    }

    void clear() {
        // Swapping with an empty vector gives up the bucket's storage too. The cursor is
        // deliberately not reset here.
        for (auto& b : buckets_) std::vector<Entry>().swap(b);
        members_ = 0;
        bytes_ = 0;
    }

    std::int64_t memberCount() const { return members_; }
    std::int64_t bytesUsed() const { return bytes_; }

private:
    struct Entry {
        std::int32_t hash;
        std::int64_t count;
        ravmo::Text text;
    };

    std::size_t bucketOf(ravmo::TextView text) const {
        return referenceCrc32(text, caseSensitive_, 0) % static_cast<std::uint32_t>(kBuckets);
    }

    int caseSensitive_;
    std::vector<std::vector<Entry>> buckets_;
    std::int64_t members_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t cursorBucket_ = 0;
    std::int64_t cursorPosition_ = 0;
};

}  // namespace table_test
