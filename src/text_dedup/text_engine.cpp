#include "text_dedup/text_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/runtime/numbers.h"
#include "support/progress_bar.h"
#include "support/quicksort.h"
#include "support/timer.h"

namespace ravmo {
namespace {

using rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu;

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

inline bool isTrimmed(char16_t unit) {
    return unit <= u' ';
}

// Thrown by the long passes once the host asks for a stop.
struct Stopped {};

// Every pass over the lines or entries lets the host serve the window as it goes (the host
// decides how often that really does work) and stops once a stop is asked for.
inline void serve(RunHost& host) {
    host.pump();
    if (host.stopRequested()) throw Stopped{};
}

// The sort shows that it is working: "排序中... 40%", from the comparisons made against the
// number a sort of that size is expected to make, never 100% before it ends.
class SortProgress {
public:
    SortProgress(RunHost& host, std::size_t entries) : host_(host) {
        const double n = static_cast<double>(entries);
        expected_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(1.2 * n * std::log2(n)));
        bar_.refreshIntervalMs = 50;
        bar_.total = expected_;
        bar_.lastRefreshTick = 0;
        show();
    }
    // One comparison (or key read). The host is served every 16 steps, about what a line
    // costs in the other passes: a host that reads its clock only every so many calls (as
    // the page's does) would otherwise go unread for a long time. The clock for the text
    // is looked at every 1024 steps.
    void step() {
        ++done_;
        if ((done_ & 15) != 0) return;
        serve(host_);
        if ((done_ & 1023) == 0 && bar_.isRefreshDue(std::min(done_, expected_ - 1))) show();
    }

private:
    void show() {
        const std::int64_t percent = std::min<std::int64_t>(99, done_ * 100 / expected_);
        Text text = u"排序中... ";
        text += platform::formatInteger(percent);
        text += u'%';
        host_.showText(text);
        host_.pump();
    }

    RunHost& host_;
    rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenJinDuTiao bar_;
    std::int64_t expected_ = 1;
    std::int64_t done_ = 0;
};

// Every CR and every LF ends a line; lines are trimmed of units <= U+0020 and empty ones
// dropped. The lines are views into `input`.
void splitLines(TextView input, std::int64_t lineCountHint, std::vector<TextView>& lines,
                RunHost& host) {
    std::size_t room = 0;
    if (lineCountHint > 0) {
        room = static_cast<std::size_t>(lineCountHint) + 20;
    } else {
        // No hint: count the breaks (CR LF once, its empty middle line is dropped anyway)
        // so that the array is still allocated once.
        std::size_t breaks = 0;
        const std::size_t n = input.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t u = input[i];
            if (u == kLf || (u == kCr && (i + 1 == n || input[i + 1] != kLf))) ++breaks;
        }
        room = breaks + 1;
    }
    lines.reserve(room);

    const char16_t* p = input.data();
    const char16_t* const end = p + input.size();
    while (p < end) {
        const char16_t* lineEnd = p;
        while (lineEnd < end && *lineEnd != kCr && *lineEnd != kLf) ++lineEnd;
        const char16_t* first = p;
        const char16_t* last = lineEnd;
        while (first < last && isTrimmed(*first)) ++first;
        while (last > first && isTrimmed(last[-1])) --last;
        if (first < last) lines.emplace_back(first, static_cast<std::size_t>(last - first));
        serve(host);
        p = lineEnd + 1;  // past the CR or LF (or past the end, which ends the loop)
    }
}

struct Record {
    TextView text;
    std::int64_t count;
};

// Decimal digits of `value` ("%d") as ASCII; returns the number of characters.
inline std::size_t formatCount(std::int64_t value, char (&buf)[24]) {
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return static_cast<std::size_t>(res.ptr - buf);
}

// Builds the result text in one allocation: each record, "=" + count when shown, CR LF.
Text buildResult(const std::vector<Record>& records, bool showCounts, RunHost& host) {
    char digits[24];
    std::size_t size = 0;
    for (const Record& r : records) {
        size += r.text.size() + 2;
        if (showCounts) size += 1 + formatCount(r.count, digits);
    }
    Text out;
    out.reserve(size);
    for (const Record& r : records) {
        out.append(r.text);
        if (showCounts) {
            out.push_back(u'=');
            const std::size_t n = formatCount(r.count, digits);
            for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(digits[k]));
        }
        out.push_back(kCr);
        out.push_back(kLf);
        serve(host);
    }
    return out;
}

// All entries of the table in walk order; the views stay valid until the table changes.
void collectEntries(rg_p_HaXiBiaoShuZu& table, std::vector<Record>& records, RunHost& host) {
    // Ordering millions of entries by bucket takes most of a second: not in one step.
    table.prepareWalk([&host] { serve(host); });
    records.reserve(static_cast<std::size_t>(table.memberCount()));
    TextView text;
    std::int64_t count = 0;
    while (table.nextEntryView(text, count)) {
        records.push_back({text, count});
        serve(host);
    }
}

// Empties the table and puts its walk cursor back to the start, whatever state a failed run
// left it in (an interrupted walk would otherwise make the next run start mid-table).
void resetTable(rg_p_HaXiBiaoShuZu& table) {
    table.clear();
    TextView text;
    std::int64_t count = 0;
    while (table.nextEntryView(text, count)) {
    }
}

}  // namespace

TextRunResult runTextDedup(TextView input, const TextRunOptions& options,
                           rg_p_HaXiBiaoShuZu& lineTable, RunHost& host) {
    TextRunResult result;
    try {
        rg_PelinMoKuai_JiBen::rg_p_JiShiQi timer;
        timer.start();

        std::vector<TextView> lines;
        splitLines(input, options.lineCountHint, lines, host);
        const auto lineCount = static_cast<std::int64_t>(lines.size());

        rg_PelinMoKuai_WenBenCaoZuo::rg_p_WenBenJinDuTiao bar;
        bar.barWidth = 38;
        bar.refreshIntervalMs = 50;
        bar.total = lineCount;
        bar.lastRefreshTick = 0;
        bar.useLock = 0;

        lineTable.caseSensitive = options.caseSensitive;
        if (lineTable.bucketCount() < 1) lineTable.initialize();

        const bool showCounts = options.showCounts;
        const std::int32_t order = options.order;
        const bool inputOrder = order == static_cast<std::int32_t>(OutputOrder::InputOrder);

        std::vector<std::int64_t> firstIndexes;
        if (inputOrder) firstIndexes.reserve(lines.size());

        {
            // The index doubles now and then: hundreds of milliseconds at millions of lines.
            // The tick goes with the loop, whichever way it ends.
            struct GrowTick {
                rg_p_HaXiBiaoShuZu& table;
                ~GrowTick() { table.setGrowTick({}); }
            } growTick{lineTable};
            lineTable.setGrowTick([&host] { serve(host); });
            for (std::int64_t i = 0; i < lineCount; ++i) {
                const std::int64_t count = lineTable.addText(lines[static_cast<std::size_t>(i)]);
                // Lines are never empty: the entry did not fit.
                if (count == 0) throw std::bad_alloc();
                if (inputOrder && count == 1) firstIndexes.push_back(i);
                if (bar.isRefreshDue(i)) {
                    host.showText(bar.render(i));
                }
                serve(host);
            }
        }

        const std::int64_t remaining = lineTable.memberCount();
        // Only the input order reads the lines again; the others free them before the result
        // (on the disposer's thread when there is one: a hundred megabytes at millions of
        // lines take a while to give back).
        if (!inputOrder) {
            if (options.disposer != nullptr) {
                options.disposer->discard(std::move(lines));
                lines = std::vector<TextView>();
            } else {
                std::vector<TextView>().swap(lines);
            }
        }

        std::vector<Record> records;
        switch (order) {
            case static_cast<std::int32_t>(OutputOrder::Unordered):
                collectEntries(lineTable, records, host);
                break;
            case static_cast<std::int32_t>(OutputOrder::InputOrder):
                records.reserve(firstIndexes.size());
                for (std::int64_t index : firstIndexes) {
                    const TextView line = lines[static_cast<std::size_t>(index)];
                    records.push_back({line, showCounts ? lineTable.countOf(line) : 0});
                    serve(host);
                }
                break;
            case static_cast<std::int32_t>(OutputOrder::ByCount): {
                collectEntries(lineTable, records, host);
                // The "=count" suffix is added while building, which orders the same as sorting
                // texts that already carry it: only the counts are keys.
                if (records.size() >= 2) {
                    SortProgress progress(host, records.size());
                    rg_PelinMoKuai_SuanFa::rg_p_KuaiSuPaiXuLei sorter;
                    sorter.keyAt = [&records, &progress](std::int64_t index, void*, void*, void*) {
                        progress.step();
                        return records[static_cast<std::size_t>(index)].count;
                    };
                    sorter.swap = [&records](std::int64_t a, std::int64_t b, void*, void*, void*) {
                        std::swap(records[static_cast<std::size_t>(a)],
                                  records[static_cast<std::size_t>(b)]);
                    };
                    sorter.sort(0, static_cast<std::int64_t>(records.size()) - 1);
                }
                break;
            }
            case static_cast<std::int32_t>(OutputOrder::ByText):
                collectEntries(lineTable, records, host);
                // Entries are distinct texts, so a sort gives the ordered set's order. char16_t is
                // unsigned, so views compare by unsigned code units, a prefix first.
                if (records.size() >= 2) {
                    SortProgress progress(host, records.size());
                    std::sort(records.begin(), records.end(),
                              [&progress](const Record& a, const Record& b) {
                                  progress.step();
                                  return a.text < b.text;
                              });
                }
                break;
            default:
                break;  // unknown order: no lines
        }

        result.resultText = buildResult(records, showCounts, host);
        result.remaining = remaining;
        result.removed = lineCount - remaining;

        ResultEvent summary;
        summary.linesRead = lineCount;
        summary.removed = result.removed;
        summary.remaining = result.remaining;
        summary.elapsedMs = timer.elapsedMs();
        result.summary = summary;
        host.result(summary);

        if (options.disposer != nullptr) {
            // Hundreds of megabytes at millions of lines: freeing them here would hold up the
            // window. The records and lines only view the table and the input, so they can go
            // in any order; nothing else refers to the entries once they are swapped out.
            struct Spent {
                std::unique_ptr<rg_p_HaXiBiaoShuZu> table;
                std::vector<TextView> lines;
                std::vector<std::int64_t> firstIndexes;
                std::vector<Record> records;
            };
            Spent spent{std::make_unique<rg_p_HaXiBiaoShuZu>(), std::move(lines),
                        std::move(firstIndexes), std::move(records)};
            spent.table->swapEntries(lineTable);
            options.disposer->discard(std::move(spent));
        } else {
            lineTable.clear();
        }
    } catch (const Stopped&) {
        resetTable(lineTable);
        result = TextRunResult{};
        result.cancelled = true;
    } catch (const std::bad_alloc&) {
        resetTable(lineTable);
        result = TextRunResult{};
        result.outOfMemory = true;
    }
    return result;
}

}  // namespace ravmo
