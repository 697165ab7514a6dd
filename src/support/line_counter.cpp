#include "support/line_counter.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/runtime/text_codec.h"
#include "support/crc32.h"
#include "support/utf8_units.h"

namespace ravmo {

namespace {

// Chunks of the result: records are gathered until this many units, then written.
constexpr std::size_t kChunkUnits = 1'048'576;
// Records are read in walk order, scattered over the arena: fetch this far ahead.
constexpr std::uint64_t kWalkAhead = 16;

std::uint32_t bucketOfUtf8(const char* bytes, std::size_t n, bool fold, std::uint32_t buckets) {
    return crc32Utf8AsUtf16(0, bytes, n, fold) % buckets;
}

std::uint32_t bucketOfUtf16(const char16_t* units, std::size_t n, bool fold,
                            std::uint32_t buckets) {
    return crc32Utf16(0, units, n, fold) % buckets;
}

template <typename Unit>
struct UnitTraits;

// The first four UTF-16 units of a line in one number, zeros after its end: a line whose
// number is smaller is smaller by text.
template <>
struct UnitTraits<char> {
    static constexpr LineIndex<char>::BucketFn bucketOf = bucketOfUtf8;
    static bool less(std::string_view a, std::string_view b) { return utf8LessAsUtf16(a, b); }
    static std::uint64_t prefixOf(std::string_view line) {
        const auto* p = reinterpret_cast<const unsigned char*>(line.data());
        const auto* end = p + line.size();
        char16_t units[5];
        int n = 0;
        while (n < 4 && p < end) n += nextUtf16Units(p, end, units + n);
        std::uint64_t key = 0;
        for (int i = 0; i < 4; ++i) key = (key << 16) | (i < n ? units[i] : 0u);
        return key;
    }
};

template <>
struct UnitTraits<char16_t> {
    static constexpr LineIndex<char16_t>::BucketFn bucketOf = bucketOfUtf16;
    // char16_t is unsigned: code units compare as numbers.
    static bool less(std::u16string_view a, std::u16string_view b) { return a < b; }
    static std::uint64_t prefixOf(std::u16string_view line) {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < 4; ++i) key = (key << 16) | (i < line.size() ? line[i] : 0u);
        return key;
    }
};

// "=" and the count, in whatever unit the record is gathered in.
template <typename Out>
void appendCount(Out& out, std::int64_t count) {
    char digits[24];
    digits[0] = '=';
    const char* end = std::to_chars(digits + 1, digits + sizeof digits, count).ptr;
    for (const char* p = digits; p != end; ++p)
        out.push_back(static_cast<typename Out::value_type>(*p));
}

}  // namespace

bool utf8LessAsUtf16(std::string_view a, std::string_view b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    const auto* ea = pa + a.size();
    const auto* eb = pb + b.size();
    // Every byte that is not a continuation byte starts a step of the decoder (a sequence or
    // an escape), since a sequence is a lead byte and continuation bytes only. So the decoded
    // units of two lines can first differ only from the last such byte at or before their
    // first differing byte: decoding starts there, in both lines alike.
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t same = 0;
    while (same < common && pa[same] == pb[same]) ++same;
    auto startsStep = [](const unsigned char* p, std::size_t n, std::size_t j) {
        return j >= n || !isUtf8Continuation(p[j]);
    };
    std::size_t start = same;
    while (start > 0 && !(startsStep(pa, a.size(), start) && startsStep(pb, b.size(), start)))
        --start;
    pa += start;
    pb += start;
    char16_t ua[2];
    char16_t ub[2];
    int na = 0;
    int nb = 0;
    int ia = 0;
    int ib = 0;
    for (;;) {
        if (ia == na) {
            if (pa == ea) break;
            na = nextUtf16Units(pa, ea, ua);
            ia = 0;
        }
        if (ib == nb) {
            if (pb == eb) return false;  // b is a prefix of a (or equal)
            nb = nextUtf16Units(pb, eb, ub);
            ib = 0;
        }
        if (ua[ia] != ub[ib]) return ua[ia] < ub[ib];
        ++ia;
        ++ib;
    }
    // a ran out: it is less when b has units left.
    return ib < nb || pb != eb;
}

// ---------------------------------------------------------------------------------------------
// LineCounter

template <typename Unit>
LineCounter<Unit>::LineCounter(bool caseSensitive, bool keepFirstNumbers)
    : index_(UnitTraits<Unit>::bucketOf, kBucketCount, false, keepFirstNumbers) {
    index_.setCaseSensitive(caseSensitive);
}

template <typename Unit>
bool LineCounter<Unit>::initialize() {
    return index_.initialized() || index_.initialize();
}

template <typename Unit>
void LineCounter<Unit>::hashLines(const View* lines, std::size_t n, std::uint64_t* out) const {
    for (std::size_t i = 0; i < n; ++i) out[i] = lines[i].empty() ? 0 : index_.hashOf(lines[i]);
}

template <typename Unit>
std::size_t LineCounter<Unit>::addLines(const View* lines, std::size_t n,
                                        std::int64_t firstNumber) {
    for (std::size_t i = 0; i < n; ++i)
        if (lines[i].size() > std::numeric_limits<std::uint32_t>::max())
            return index_.addMany(lines, i, firstNumber);  // such a line cannot be stored
    return index_.addMany(lines, n, firstNumber);
}

template <typename Unit>
std::size_t LineCounter<Unit>::addLines(const View* lines, const std::uint64_t* hashes,
                                        std::size_t n, std::int64_t firstNumber) {
    for (std::size_t i = 0; i < n; ++i)
        if (lines[i].size() > std::numeric_limits<std::uint32_t>::max())
            return index_.addManyHashed(lines, hashes, i, firstNumber);
    return index_.addManyHashed(lines, hashes, n, firstNumber);
}

template <typename Unit>
std::size_t LineCounter<Unit>::addNumberedLines(const View* lines, const std::uint64_t* hashes,
                                                const std::int64_t* numbers, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (lines[i].size() > std::numeric_limits<std::uint32_t>::max())
            return index_.addManyNumbered(lines, hashes, numbers, i);
    return index_.addManyNumbered(lines, hashes, numbers, n);
}

template <typename Unit>
void LineCounter<Unit>::excludeLines(const View* lines, const std::uint64_t* hashes,
                                     std::size_t n) {
    excluded_ = true;
    if (hashes != nullptr) {
        index_.excludeManyHashed(lines, hashes, n);
        return;
    }
    std::uint64_t own[256];
    for (std::size_t from = 0; from < n; from += 256) {
        const std::size_t k = std::min<std::size_t>(256, n - from);
        hashLines(lines + from, k, own);
        index_.excludeManyHashed(lines + from, own, k);
    }
}

template <typename Unit>
std::uint64_t LineCounter<Unit>::prepareRecords(OutputOrder order, LineSelection selection,
                                                const std::function<void()>& pump) {
    // From here on the lines are only read: the walk may live in the memory of the index.
    index_.seal();
    switch (order) {
        case OutputOrder::InputOrder:
        case OutputOrder::ByCount:
        case OutputOrder::ByText:
            // Entries are created in input order, so the creation walk is the input order,
            // and the tie order of a stable count sort.
            index_.prepareCreationWalk();
            break;
        case OutputOrder::Unordered:
        default:
            index_.prepareWalk();
            break;
    }
    // Excluded lines have the count 0.
    switch (selection) {
        case LineSelection::Repeated:
            index_.retainWalk(2, std::numeric_limits<std::int64_t>::max());
            break;
        case LineSelection::Once:
            index_.retainWalk(1, 1);
            break;
        case LineSelection::All:
        default:
            if (excluded_) index_.retainWalk(1, std::numeric_limits<std::int64_t>::max());
            break;
    }
    if (order == OutputOrder::ByCount) index_.sortWalkByCount(pump);
    if (order == OutputOrder::ByText)
        index_.sortWalk(&UnitTraits<Unit>::less, &UnitTraits<Unit>::prefixOf, pump);
    return index_.walkSize();
}

template <typename Unit>
void LineCounter<Unit>::clear(bool keepMemory) {
    // The case rule stays as it is: the next piece may already be hashed under it on the
    // reading thread.
    excluded_ = false;
    index_.clear(keepMemory);
}

template class LineCounter<char>;
template class LineCounter<char16_t>;

// ---------------------------------------------------------------------------------------------
// RecordWriter

template <typename Unit>
RecordWriter<Unit>::RecordWriter(const OutputOptions& options, Encoding decodedFrom, ByteSink sink)
    : showCounts_(options.showCounts),
      decodedFrom_(std::is_same_v<Unit, char> ? Encoding::Utf8 : decodedFrom),
      sink_(std::move(sink)),
      recordEnd_(options.recordEnd) {
    known_ = platform::encodingFromSaveCode(options.saveEncodingCode, target_);
    rawBytes_ = std::is_same_v<Unit, char> && target_ == Encoding::Utf8;
    if (rawBytes_) {
        recordEndBytes_ = platform::encode(recordEnd_, Encoding::Utf8, Encoding::Utf8);
        bytes_.reserve(kChunkUnits + kChunkUnits / 2);
    } else {
        text_.reserve(kChunkUnits + kChunkUnits / 2);
    }
}

template <typename Unit>
typename RecordWriter<Unit>::Added RecordWriter<Unit>::add(View line, std::int64_t count) {
    if (!known_) return Added::Buffered;
    if (rawBytes_) {
        if constexpr (std::is_same_v<Unit, char>) bytes_.append(line);
        if (showCounts_) appendCount(bytes_, count);
        bytes_.append(recordEndBytes_);
        if (bytes_.size() < kChunkUnits) return Added::Buffered;
        const bool ok = sink_(bytes_);
        bytes_.clear();
        return ok ? Added::ChunkWritten : Added::WriteFailed;
    }
    if constexpr (std::is_same_v<Unit, char>) {
        platform::decodeAppend(line, Encoding::Utf8, text_);
    } else {
        text_.append(line);
    }
    if (showCounts_) appendCount(text_, count);
    text_.append(recordEnd_);
    if (text_.size() < kChunkUnits) return Added::Buffered;
    return writeText() ? Added::ChunkWritten : Added::WriteFailed;
}

template <typename Unit>
bool RecordWriter<Unit>::writeText() {
    bytes_.clear();
    platform::encodeAppend(text_, target_, decodedFrom_, bytes_);
    text_.clear();
    const bool ok = sink_(bytes_);
    bytes_.clear();
    return ok;
}

template <typename Unit>
bool RecordWriter<Unit>::flush() {
    if (!known_) return true;
    if (rawBytes_) {
        if (bytes_.empty()) return true;
        const bool ok = sink_(bytes_);
        bytes_.clear();
        return ok;
    }
    return text_.empty() || writeText();
}

template class RecordWriter<char>;
template class RecordWriter<char16_t>;

template <typename Unit>
WriteStatus writeRecords(const LineCounter<Unit>& counter, const OutputOptions& options,
                         Encoding decodedFrom, const ByteSink& sink, const WriteHooks& hooks) {
    RecordWriter<Unit> writer(options, decodedFrom, sink);
    if (!writer.writes()) return WriteStatus::Done;
    const std::uint64_t n = counter.recordCount();
    std::int64_t count = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i + kWalkAhead < n) counter.prefetchRecord(i + kWalkAhead);
        const auto line = counter.record(i, count);
        const auto added = writer.add(line, count);
        if (added == RecordWriter<Unit>::Added::Buffered) continue;
        if (added == RecordWriter<Unit>::Added::WriteFailed) return WriteStatus::WriteFailed;
        if (hooks.progress) hooks.progress(i + 1);
        if (hooks.stopRequested && hooks.stopRequested()) return WriteStatus::Stopped;
        if (hooks.pump) hooks.pump();
    }
    return writer.flush() ? WriteStatus::Done : WriteStatus::WriteFailed;
}

template WriteStatus writeRecords<char>(const LineCounter<char>&, const OutputOptions&, Encoding,
                                        const ByteSink&, const WriteHooks&);
template WriteStatus writeRecords<char16_t>(const LineCounter<char16_t>&, const OutputOptions&,
                                            Encoding, const ByteSink&, const WriteHooks&);

}  // namespace ravmo
