#pragma once
// De-duplicates pasted text: split into trimmed lines, count, write back in one of four orders.
#include <cstdint>
#include <optional>

#include "platform/runtime/text.h"
#include "support/disposer.h"
#include "support/hash_table_array.h"
#include "support/output_options.h"
#include "support/run_host.h"

namespace ravmo {

struct TextRunOptions {
    std::int32_t caseSensitive = 0;
    bool showCounts = false;
    std::int32_t order = 0;  // an OutputOrder value; any other value gives no result lines
    // The edit box's line count, used to reserve room for the lines (0 when unknown).
    std::int64_t lineCountHint = 0;
    // Where the run's table entries and line lists go to be freed once the result is built
    // (none: freed on the caller's thread before returning).
    Disposer* disposer = nullptr;
};

struct TextRunResult {
    bool outOfMemory = false;  // the result is then empty and must not replace the input
    bool cancelled = false;    // host.stopRequested() during the run; empty result as well
    Text resultText;           // every line ends with CR LF
    std::int64_t removed = 0;
    std::int64_t remaining = 0;
    std::optional<ResultEvent> summary;  // reported to host.result at the end
};

// Runs on the caller's thread. Progress bar texts go to host.showText (at most every 50 ms),
// then "排序中... N%" while a sort order sorts; the summary goes to host.result at the end.
// host.pump() and host.stopRequested() are called for every line or entry of each pass.
// `lineTable` is the page's table: initialized here when it has no buckets, empty again on
// return (with a disposer, its entries and buckets go to the disposer whole and it is left
// as a fresh table).
TextRunResult runTextDedup(TextView input, const TextRunOptions& options,
                           rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu& lineTable, RunHost& host);

}  // namespace ravmo
