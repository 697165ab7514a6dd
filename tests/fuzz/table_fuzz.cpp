// The counting table against a model built from its rules: chained buckets chosen by the
// CRC-32 of the UTF-16LE bytes (A-Z lowered unless case-sensitive) modulo 166666, entries in
// creation order, a walk cursor of (bucket, position), counts, member count and bytes used.
//
// Input: a stream of operations (add, count, one walk step, a whole walk, clear, initialize,
// case switch on an empty table) with their texts.
#include <array>
#include <map>
#include <vector>

#include "fuzz_support.h"
#include "support/hash_table_array.h"

namespace {

using ravmo::Text;
using ravmo::TextView;
using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;

constexpr std::int64_t kBuckets = 166666;

// Computes the reflected CRC-32 one bit at a time: the register starts at all ones and is
// complemented at the end, so an empty text gives 0. Each unit feeds its low byte and then its
// high byte, which fixes the UTF-16LE order whatever the host's byte order.
std::uint32_t bitwiseCrc(TextView text, bool fold) {
    std::uint32_t crc = 0xFFFFFFFFu;
    auto step = [&crc](std::uint8_t b) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    };
    for (char16_t u : text) {
        // Only A-Z folds, as u'A' (65) becomes u'a' (97). É and é keep separate hashes.
        if (fold && u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
        step(static_cast<std::uint8_t>(u & 0xFF));
        step(static_cast<std::uint8_t>(u >> 8));
    }
    return ~crc;
}

// Has to fold exactly as bitwiseCrc does. If it called two texts equal that hash to different
// buckets, find would look in one bucket and miss the other. Folding maps one unit to one unit, so
// texts of different lengths can't match.
bool equalUnder(TextView a, TextView b, bool fold) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (fold && x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (fold && y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

struct Model {
    struct Entry {
        Text text;
        std::int64_t count;
    };
    // The walk relies on ascending keys and on no vector being empty, since next indexes a bucket
    // without checking. Lookups therefore go through buckets.find, because operator[] would insert
    // an empty bucket.
    std::map<std::int64_t, std::vector<Entry>> buckets;  // only non-empty buckets
    std::int64_t members = 0;
    std::int64_t bytes = 0;
    bool caseSensitive = false;
    std::int64_t cursorBucket = 0;
    std::int64_t cursorPosition = 0;

    // The bucket depends on the case mode, so flipping caseSensitive while entries exist would
    // leave them filed under their old numbers.
    std::int64_t bucketOf(TextView t) const { return bitwiseCrc(t, !caseSensitive) % kBuckets; }

    // The pointer leads into a bucket's vector and a later push_back there may invalidate it, so
    // callers use it at once.
    Entry* find(TextView t) {
        auto it = buckets.find(bucketOf(t));
        if (it == buckets.end()) return nullptr;
        for (auto& e : it->second)
            if (equalUnder(e.text, t, !caseSensitive)) return &e;
        return nullptr;
    }
    // Returns the count after the call: 1 for a new text, 2 for its first repeat, 0 for an empty
    // text, which is not stored. A repeat keeps the first spelling: with folding, "Kk" and then
    // "kk" leaves one entry "Kk" with count 2.
    std::int64_t add(TextView t) {
        if (t.empty()) return 0;
        if (Entry* e = find(t)) return ++e->count;
        buckets[bucketOf(t)].push_back({Text(t), 1});
        ++members;
        // Charged once per entry: "abc" costs 2 * 3 + 10 = 16, and repeats add nothing.
        bytes += 2 * static_cast<std::int64_t>(t.size()) + 10;
        return 1;
    }
    std::int64_t countOf(TextView t) {
        if (t.empty()) return 0;
        const Entry* e = find(t);
        return e ? e->count : 0;
    }
    // One walk step; a position past the end of its bucket moves on to the next bucket.
    bool next(Text& text, std::int64_t& count) {
        auto it = buckets.lower_bound(cursorBucket);
        // The position can lie past the end after a clear in mid-walk. With the cursor at (7, 1),
        // clearing and adding one text to bucket 7 gives size 1, so the walk skips that text and
        // goes on.
        if (it != buckets.end() && it->first == cursorBucket &&
            cursorPosition >= static_cast<std::int64_t>(it->second.size()))
            ++it;
        if (it != buckets.end() && it->first != cursorBucket) cursorPosition = 0;
        if (it == buckets.end()) {
            // Running off the end rewinds the cursor, so the call after a false starts a new walk.
            // The output arguments keep their old values.
            cursorBucket = cursorPosition = 0;
            return false;
        }
        cursorBucket = it->first;
        const Entry& e = it->second[static_cast<std::size_t>(cursorPosition)];
        text = e.text;
        count = e.count;
        // The cursor leaves a bucket as soon as its last entry is handed out. After the only entry
        // of bucket 7 it stands at (8, 0), and a text then added to bucket 7 is not seen until the
        // next walk.
        if (++cursorPosition >= static_cast<std::int64_t>(it->second.size())) {
            cursorPosition = 0;
            ++cursorBucket;
        }
        return true;
    }
    // The cursor is deliberately left alone: a walk under way continues from the same bucket
    // number in whatever is added next.
    void clear() {
        buckets.clear();
        members = bytes = 0;
    }
};

// Texts that share buckets, so creation order within a bucket is exercised.
const std::vector<Text>& collidingTexts() {
    static const std::vector<Text> texts = [] {
        std::map<std::uint32_t, std::vector<Text>> byBucket;
        std::vector<Text> out;
        for (int i = 0; i < 400000 && out.size() < 24; ++i) {
            Text t = u"k";
            for (char c : std::to_string(i)) t += static_cast<char16_t>(c);
            // Odd numbers get a capital K, but the bucket is computed with folding, so the sharing
            // is assured only while the table ignores case.
            if (i % 2) t[0] = u'K';
            auto& group = byBucket[bitwiseCrc(t, true) % kBuckets];
            group.push_back(t);
            // The first text of a bucket is held back until a second arrives, then both go out;
            // later ones follow singly. No text without a partner gets into the list.
            if (group.size() == 2) out.insert(out.end(), group.begin(), group.end());
            if (group.size() > 2) out.push_back(t);
        }
        return out;
    }();
    return texts;
}

Text makeText(ravmo::fuzz::Input& in) {
    // @, [, ` and { sit just outside the letter ranges and expose a fold that is off by one. The
    // zero unit exposes code that stops at a terminator.
    static constexpr char16_t kUnits[] = {u'a',      u'A',      u'b',  u'B', u'z', u'Z', u'\u00E9',
                                          u'\u00C9', u'\u4E2D', u'\0', u'@', u'[', u'`', u'{'};
    const std::uint8_t b = in.byte();
    // First bytes from 0xE0 up choose a ready colliding text. Lower ones give a length of 0 to 6:
    // 0xDF is 223, and 223 % 7 = 6.
    if (b >= 0xE0) {
        const auto& c = collidingTexts();
        return c[b % c.size()];
    }
    Text t;
    const int n = b % 7;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t u = in.byte();
        t += u < 0xF0 ? kUnits[u % std::size(kUnits)] : static_cast<char16_t>(in.unit());
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ravmo::fuzz::Input in(data, size);
    rg_p_HaXiBiaoShuZu table;
    Model model;
    FUZZ_CHECK(table.bucketCount() == 0);
    FUZZ_CHECK(table.initialize() == 1);
    FUZZ_CHECK(table.bucketCount() == kBuckets);
    model.caseSensitive = in.flag();
    table.caseSensitive = model.caseSensitive ? 1 : 0;

    Text text, expectText;
    std::int64_t count = 0, expectCount = 0;
    for (int ops = 0; in.left() > 0 && ops < 2000; ++ops) {
        switch (in.byte() % 10) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const Text t = makeText(in);
                FUZZ_CHECK(table.addText(t) == model.add(t));
                break;
            }
            case 4: {
                const Text t = makeText(in);
                FUZZ_CHECK(table.countOf(t) == model.countOf(t));
                break;
            }
            case 5:
            case 6: {
                const bool more = model.next(expectText, expectCount);
                FUZZ_CHECK(table.nextEntry(text, &count) == (more ? 1 : 0));
                // Compared only after a successful step, since at the end the model leaves its
                // outputs unchanged.
                if (more) FUZZ_CHECK(text == expectText && count == expectCount);
                break;
            }
            case 7: {
                // A whole walk, as the engines do it, through the copying or the viewing form.
                const bool view = in.flag();
                for (;;) {
                    const bool more = model.next(expectText, expectCount);
                    int got;
                    if (view) {
                        TextView v;
                        got = table.nextEntryView(v, count);
                        // Copied before the next call on the table, so both forms share the
                        // comparison below.
                        text.assign(v);
                    } else {
                        got = table.nextEntry(text, &count);
                    }
                    FUZZ_CHECK(got == (more ? 1 : 0));
                    if (!more) break;
                    FUZZ_CHECK(text == expectText && count == expectCount);
                }
                break;
            }
            case 8:
                if (in.flag()) {
                    table.clear();
                } else {
                    // Initializing again must empty the table just as clear does.
                    FUZZ_CHECK(table.initialize() == 1);
                }
                model.clear();
                break;
            case 9:
                // Owners set the case mode on an empty table only.
                if (model.members == 0) {
                    model.caseSensitive = !model.caseSensitive;
                    table.caseSensitive = model.caseSensitive ? 1 : 0;
                }
                break;
        }
        // Checked after every operation, so a drifting counter is caught at the step that caused
        // it.
        FUZZ_CHECK(table.memberCount() == model.members);
        FUZZ_CHECK(table.bytesUsed() == model.bytes);
    }
    return 0;
}
