// The line source: byte sources, the cutter, and reading ahead on a second thread.
#include "support/line_source.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/runtime/text_codec.h"
#include "support/line_ends.h"

namespace ravmo {

namespace {

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
// The largest double below 100.
constexpr double kBelow100 = 99.99999999999999;
// Lines handed out at once: enough to look ahead, few enough that their views stay small.
constexpr std::size_t kBatchLines = 8192;

// Holds the unfinished line followed by the block just read. Not zero-filled on growth.
class WorkBuffer {
public:
    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }

    // Room for `extra` more bytes behind the current content.
    void reserveMore(std::size_t extra) {
        const std::size_t need = size_ + extra;
        if (need <= capacity_) return;
        // Geometric growth: a line of many blocks must not be copied once per block.
        std::size_t cap = std::max(need, capacity_ + capacity_ / 2);
        std::unique_ptr<char[]> grown(new char[cap]);
        if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = cap;
    }
    void grow(std::size_t added) { size_ += added; }
    // Drops the first `count` bytes.
    void dropFront(std::size_t count) {
        if (count == 0) return;
        const std::size_t rest = size_ - count;
        if (rest != 0) std::memmove(data_.get(), data_.get() + count, rest);
        size_ = rest;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Reads until `want` bytes arrived or the source ended. -1 on a read error.
std::int64_t readBlock(const ByteSource& source, char* dst, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        const std::int64_t n = source.read(dst + got, want - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

// First match of `sep` at or after `from` whose end fits in `len`. With `evenOnly` a match
// must start at an even offset (a UTF-16 code-unit boundary). `firsts` finds the separator's
// first byte (at even offsets only with `evenOnly`).
std::size_t findSeparator(const char* base, std::size_t len, std::size_t from, std::string_view sep,
                          bool evenOnly, ByteFinder& firsts) {
    const std::size_t sepLen = sep.size();
    if (sepLen == 0 || len < sepLen) return kNoMatch;
    const std::size_t last = len - sepLen;  // last possible start
    std::size_t p = from;
    for (;;) {
        const std::size_t q = firsts.find(base, len, p);
        if (q > last) return kNoMatch;
        // Separators are a few bytes (CR LF mostly): compared here, not by a call.
        std::size_t i = 1;
        while (i < sepLen && base[q + i] == sep[i]) ++i;
        if (i == sepLen) return q;
        p = q + (evenOnly ? 2 : 1);
    }
}

// Two threads for one stream of batches: a reader thread produces the batches (reading,
// cutting, decoding) and does the per-line work that needs no shared state (a hash, a piece
// number), unless the calling thread, which consumes them in order, has nothing else to do.
// The consumer sees the same batches, in the same order and with the same statuses, as if
// produced on its own thread.
//
// Batches waiting for the consumer or being consumed. The consumer often shares its core with
// a third busy thread (a helper counting half the table): the reader thread then gets the core
// only now and then, and must get far enough ahead when it does, or the consumer waits for it
// on every few batches. So small batches get many slots, a few dozen milliseconds of work;
// large ones only the first few, which bounds the memory the copies take.
constexpr std::size_t kAheadSlots = 32;
constexpr std::size_t kLargeBatchSlots = 4;
// A batch spanning more bytes than this is large: the slots past the first few never hold
// more than this each.
constexpr std::size_t kSmallBatchBytes = std::size_t{256} << 10;

// `Batch` is copyable and has `lines` (const std::basic_string_view<Unit>*) and `count`; its
// lines lie in one buffer, in order, which the producer may change once the sink returns.
// `produce(sink)` calls sink(batch) for every batch (false: stop producing) and returns a
// status; `prepare(batch, values)` fills values[i] for lines[i], on the reader thread or on the
// consumer's when it would otherwise wait for the batch (two batches may be prepared at once);
// `consume(batch, values)` returns false to stop. Batches spanning up to `copyLimit` units
// are copied, so the producer goes on at once; longer ones are lent, and the producer waits
// until they are consumed. `whileWaiting` (may be empty) is asked every kWaitTick while the
// consumer waits for a batch; when it returns false, `readerStop` (which the producer checks
// between two reads) is set and the consumer stops. Returns `stopped` when the consumer
// stopped, else the producer's status. An exception on either side ends both and reaches the
// caller.
template <typename Unit, typename Batch, typename Status, typename Produce, typename Prepare,
          typename Consume>
Status runAhead(std::size_t copyLimit, Status stopped, std::atomic<bool>& readerStop,
                Produce&& produce, Prepare&& prepare, Consume&& consume,
                const WaitHandler& whileWaiting, const RoomMaker& makeRoom = {}) {
    using View = std::basic_string_view<Unit>;
    // Cut: left to the consumer, not yet taken; Preparing: taken by the reader or the
    // consumer; Prepared: ready to be consumed.
    enum class Stage { Cut, Preparing, Prepared };
    struct Slot {
        std::basic_string<Unit> units;
        std::vector<View> lines;
        std::vector<std::uint64_t> values;
        std::unique_ptr<PreparedRoom> room;
        Batch batch;
        bool inUse = false;
        Stage stage = Stage::Cut;
    };
    // Gives a batch its slot's room, made the first time.
    const auto giveRoom = [&makeRoom](Batch& batch, std::unique_ptr<PreparedRoom>& room) {
        if constexpr (std::is_same_v<Batch, LineBatch>) {
            if (!makeRoom) return;
            if (!room) room = makeRoom();
            batch.room = room.get();
        }
    };
    std::mutex mutex;
    std::condition_variable changed;
    Slot slots[kAheadSlots];
    std::deque<Slot*> ready;
    bool producerDone = false;
    bool consumerStopped = false;
    Status producerStatus = stopped;
    std::exception_ptr producerError;

    auto sink = [&](const Batch& b) -> bool {
        const Unit* first = b.count != 0 ? b.lines[0].data() : nullptr;
        const std::size_t span = b.count != 0
                                     ? static_cast<std::size_t>(b.lines[b.count - 1].data() +
                                                                b.lines[b.count - 1].size() - first)
                                     : 0;
        const std::size_t usable =
            span * sizeof(Unit) <= kSmallBatchBytes ? kAheadSlots : kLargeBatchSlots;
        Slot* s = nullptr;
        {
            std::unique_lock lock(mutex);
            const auto freeSlot = [&]() -> Slot* {
                for (std::size_t i = 0; i < usable; ++i)
                    if (!slots[i].inUse) return &slots[i];
                return nullptr;
            };
            changed.wait(lock, [&] { return consumerStopped || freeSlot() != nullptr; });
            if (consumerStopped) return false;
            s = freeSlot();
            s->inUse = true;
        }
        s->batch = b;
        giveRoom(s->batch, s->room);
        bool lent = true;
        if (b.count != 0) {
            lent = span > copyLimit;
            if (!lent) {
                s->units.assign(first, span);
                s->lines.resize(b.count);
                const Unit* base = s->units.data();
                for (std::size_t i = 0; i < b.count; ++i)
                    s->lines[i] = View(base + (b.lines[i].data() - first), b.lines[i].size());
                s->batch.lines = s->lines.data();
            }
        }
        s->values.resize(b.count);
        std::unique_lock lock(mutex);
        // When the consumer has nothing queued to go on with, it prepares this batch itself
        // and the reader goes on reading: else the slower of the two would wait for the other.
        bool here = false;
        for (const Slot* r : ready) here = here || r->stage != Stage::Preparing;
        s->stage = here ? Stage::Preparing : Stage::Cut;
        ready.push_back(s);
        changed.notify_all();
        if (here) {
            lock.unlock();
            prepare(s->batch, s->values.data());
            lock.lock();
            s->stage = Stage::Prepared;
            changed.notify_all();
        }
        if (lent) {
            changed.wait(lock, [&] { return !s->inUse || consumerStopped; });
            // Stopped while the consumer may still hold it: produce nothing more.
            if (s->inUse) return false;
        }
        return !consumerStopped;
    };

    std::thread producer;
    try {
        producer = std::thread([&] {
            Status status = stopped;
            try {
                status = produce(sink);
            } catch (...) {
                std::lock_guard lock(mutex);
                producerError = std::current_exception();
            }
            std::lock_guard lock(mutex);
            producerStatus = status;
            producerDone = true;
            changed.notify_all();
        });
    } catch (const std::system_error&) {
        // No second thread to be had: everything on this one, in the same order.
        std::vector<std::uint64_t> values;
        std::unique_ptr<PreparedRoom> room;
        return produce([&](const Batch& b) {
            values.resize(b.count);
            Batch own = b;
            giveRoom(own, room);
            prepare(own, values.data());
            return consume(own, values.data());
        });
    }

    bool consumerEnded = false;
    try {
        for (;;) {
            Slot* s = nullptr;
            Slot* toPrepare = nullptr;
            bool stopWaiting = false;
            {
                std::unique_lock lock(mutex);
                const auto cutOne = [&]() -> Slot* {
                    for (Slot* r : ready)
                        if (r->stage == Stage::Cut) return r;
                    return nullptr;
                };
                // The next batch can be consumed, or another one prepared meanwhile; a
                // producer that failed leaves the batch it was preparing unfinished.
                const auto arrived = [&] {
                    return (!ready.empty() && ready.front()->stage == Stage::Prepared) ||
                           cutOne() != nullptr || (producerDone && producerError) ||
                           (ready.empty() && producerDone);
                };
                if (!whileWaiting) {
                    changed.wait(lock, arrived);
                } else {
                    // A line of gigabytes takes seconds to read: the host is heard meanwhile.
                    while (!changed.wait_for(lock, kWaitTick, arrived)) {
                        lock.unlock();
                        stopWaiting = !whileWaiting();
                        lock.lock();
                        if (stopWaiting) {
                            readerStop = true;
                            consumerStopped = true;
                            changed.notify_all();
                            break;
                        }
                    }
                }
                if (!stopWaiting) {
                    if (!ready.empty() && ready.front()->stage == Stage::Prepared) {
                        s = ready.front();
                        ready.pop_front();
                    } else if (Slot* c = cutOne()) {
                        c->stage = Stage::Preparing;
                        toPrepare = c;
                    } else {
                        // The producer is done: the end, or its failure, rethrown below.
                        break;
                    }
                }
            }
            if (stopWaiting) {
                consumerEnded = true;
                break;
            }
            if (toPrepare != nullptr) {
                prepare(toPrepare->batch, toPrepare->values.data());
                std::lock_guard lock(mutex);
                toPrepare->stage = Stage::Prepared;
                continue;
            }
            const bool go = consume(s->batch, s->values.data());
            std::lock_guard lock(mutex);
            s->inUse = false;
            if (!go) {
                // The producer may be inside a long line: it ends at its next read.
                readerStop = true;
                consumerStopped = true;
            }
            changed.notify_all();
            if (!go) {
                consumerEnded = true;
                break;
            }
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            readerStop = true;
            consumerStopped = true;
            changed.notify_all();
        }
        producer.join();
        throw;
    }
    producer.join();
    if (producerError) std::rethrow_exception(producerError);
    return consumerEnded ? stopped : producerStatus;
}

// `source`, whose reads fail once `stop` is set: a reading stopped from the other thread ends
// between two blocks, also in the middle of a line.
ByteSource stoppable(const ByteSource& source, const std::atomic<bool>& stop) {
    ByteSource s = source;
    s.read = [&source, &stop](char* dst, std::size_t maxBytes) -> std::int64_t {
        if (stop.load(std::memory_order_relaxed)) return -1;
        return source.read(dst, maxBytes);
    };
    return s;
}

}  // namespace

ByteSource fileSource(platform::RuntimeFile& file, std::int64_t limit) {
    ByteSource source;
    if (limit < 0) {
        source.size = file.size();
        source.read = [&file](char* dst, std::size_t maxBytes) { return file.read(dst, maxBytes); };
        return source;
    }
    source.size = limit;
    source.read = [&file, left = limit](char* dst, std::size_t maxBytes) mutable -> std::int64_t {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(maxBytes)));
        if (want == 0) return 0;
        const std::int64_t n = file.read(dst, want);
        if (n > 0) left -= n;
        return n;
    };
    return source;
}

std::string_view byteOrderMarkOf(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            return "\xEF\xBB\xBF";
        case Encoding::Utf16:
            return "\xFF\xFE";
        case Encoding::Gbk:
            break;
    }
    return {};
}

LineCut lineCutFor(TextView separator, Encoding encoding, CutMode mode) {
    LineCut cut;
    cut.evenOnly = encoding == Encoding::Utf16;
    if (mode == CutMode::EveryLineEnd) {
        cut.everyLineEnd = true;
    } else {
        cut.separator = platform::encode(separator, encoding, encoding);
    }
    return cut;
}

double LineBatch::percentOf(std::size_t i) const {
    if (endsSource && i + 1 == count) return 100.0;
    // Lines follow each other in the buffer, each with its separator up to the next one.
    const char* end =
        i + 1 < count ? lines[i + 1].data() : lines[i].data() + lines[i].size() + separatorSize;
    const auto consumed = consumedBefore + static_cast<std::int64_t>(end - lines[0].data());
    // Not the last line: never 100.0, even when the file grew while being read.
    return std::min(static_cast<double>(consumed) / sourceSize * 100.0, kBelow100);
}

std::int64_t LineBatch::endOf(std::size_t i) const {
    return consumedBefore +
           static_cast<std::int64_t>(lines[i].data() + lines[i].size() - lines[0].data());
}

ReadStatus cutLines(const ByteSource& source, std::size_t blockSize, const LineCut& cut,
                    const BatchHandler& onBatch) {
    const std::string_view sep = cut.separator;
    const bool evenOnly = cut.evenOnly;
    const bool everyLineEnd = cut.everyLineEnd;
    const std::size_t unit = evenOnly ? 2 : 1;
    const std::size_t block = blockSize != 0 ? blockSize : 1;
    // The longest a line end can be, and, for the search, how far from the end a match may
    // still start.
    const std::size_t sepLen = everyLineEnd ? unit : sep.size();
    // The next line end at or after `from` and its length in `matchLen`. `unsure`: a CR whose
    // next unit is not (wholly) in the buffer yet, so it may still become CR LF: it waits for
    // the next read, unless the source ends there.
    std::size_t matchLen = sepLen;
    bool unsure = false;
    const char first = sep.empty() ? '\n' : sep[0];
    ByteFinder lineEnds =
        everyLineEnd ? ByteFinder::crOrLf(unit) : ByteFinder(first, first, evenOnly, false);
    auto findEnd = [&](const char* base, std::size_t len, std::size_t from) -> std::size_t {
        if (!everyLineEnd) return findSeparator(base, len, from, sep, evenOnly, lineEnds);
        const std::size_t p = lineEnds.find(base, len, from);
        if (p == len) return kNoMatch;
        const std::size_t next = p + unit;
        unsure = base[p] == '\r' && next + unit > len;
        matchLen =
            base[p] == '\r' && !unsure && base[next] == '\n' && (unit == 1 || base[next + 1] == 0)
                ? 2 * unit
                : unit;
        return p;
    };

    WorkBuffer buf;
    std::vector<std::string_view> lines;
    lines.reserve(kBatchLines);
    std::int64_t lineCount = 0;
    std::int64_t consumed = 0;
    std::size_t searchFrom = 0;

    const std::string_view signature = source.signature;
    if (!signature.empty()) {
        // The signature is read by itself; anything else it turns out to be stays as the
        // start of the first line.
        buf.reserveMore(signature.size());
        const std::int64_t got = readBlock(source, buf.data(), signature.size());
        if (got < 0) return ReadStatus::ReadFailed;
        buf.grow(static_cast<std::size_t>(got));
        if (std::string_view(buf.data(), buf.size()) == signature) {
            buf.dropFront(signature.size());
            consumed = static_cast<std::int64_t>(signature.size());
        }
    }

    LineBatch batch;
    batch.sourceSize = static_cast<double>(source.size);
    // The separator after the last line collected.
    std::size_t lastSepLen = 0;
    // Hands out the lines collected so far; `endsSource`: the last of them ends the source.
    auto flush = [&](bool endsSource) {
        if (lines.empty()) return true;
        batch.lines = lines.data();
        batch.count = lines.size();
        batch.firstNumber = lineCount + 1;
        batch.consumedBefore = consumed;
        batch.endsSource = endsSource;
        batch.separatorSize = lastSepLen;
        lineCount += static_cast<std::int64_t>(lines.size());
        consumed += static_cast<std::int64_t>(lines.back().data() + lines.back().size() -
                                              lines.front().data() + lastSepLen);
        const bool go = !onBatch || onBatch(batch);
        lines.clear();
        return go;
    };

    for (;;) {
        buf.reserveMore(block);
        const std::int64_t got = readBlock(source, buf.data() + buf.size(), block);
        if (got < 0) return ReadStatus::ReadFailed;
        buf.grow(static_cast<std::size_t>(got));
        const bool lastBlock = static_cast<std::size_t>(got) < block;
        // The bytes moved and grew: what was found before is no longer where it was.
        lineEnds.forget();

        const char* base = buf.data();
        const std::size_t len = buf.size();
        std::size_t lineStart = 0;
        std::size_t heldAt = kNoMatch;
        for (;;) {
            const std::size_t p = findEnd(base, len, searchFrom);
            if (p == kNoMatch) break;
            const bool endsBuffer = p + matchLen == len;
            if ((endsBuffer || unsure) && !lastBlock) {
                // Whether this is the file's last line (100.0) shows only after the next read.
                heldAt = p;
                break;
            }
            lines.emplace_back(base + lineStart, p - lineStart);
            lastSepLen = matchLen;
            if (endsBuffer) return flush(true) ? ReadStatus::Ok : ReadStatus::Stopped;
            if (lines.size() == kBatchLines && !flush(false)) return ReadStatus::Stopped;
            lineStart = p + matchLen;
            searchFrom = lineStart;
        }

        const std::size_t rest = len - lineStart;
        if (lastBlock) {
            if (rest == 0 && lineCount + static_cast<std::int64_t>(lines.size()) != 0)
                return flush(false) ? ReadStatus::Ok : ReadStatus::Stopped;
            // The unterminated last line (an empty file: one empty line).
            lines.emplace_back(base + lineStart, rest);
            lastSepLen = 0;
            return flush(true) ? ReadStatus::Ok : ReadStatus::Stopped;
        }
        if (!flush(false)) return ReadStatus::Stopped;
        // Positions before this cannot start a match any more: don't search them again.
        std::size_t resume = heldAt;
        if (resume == kNoMatch) {
            resume = sepLen != 0 && len >= sepLen ? len - sepLen + 1 : lineStart;
            resume = std::max(resume, lineStart);
        }
        buf.dropFront(lineStart);
        searchFrom = resume - lineStart;
        if (evenOnly && (searchFrom & 1u) != 0) ++searchFrom;  // lineStart is always even
    }
}

ReadStatus cutLinesAhead(const ByteSource& source, std::size_t blockSize, const LineCut& cut,
                         std::size_t copyLimit, const BatchPrepare& prepare,
                         const PreparedBatchHandler& onBatch, const WaitHandler& whileWaiting,
                         const RoomMaker& makeRoom) {
    std::atomic<bool> stop{false};
    const ByteSource watched = stoppable(source, stop);
    return runAhead<char, LineBatch>(
        copyLimit, ReadStatus::Stopped, stop,
        [&](const auto& sink) { return cutLines(watched, blockSize, cut, sink); },
        [&](const LineBatch& b, std::uint64_t* values) {
            if (prepare) prepare(b, values);
        },
        onBatch, whileWaiting, makeRoom);
}

ReadStatus decodeLinesAhead(const ByteSource& source, std::size_t blockSize, TextView separator,
                            Encoding encoding, std::int64_t markEvery,
                            const TextBatchPrepare& prepare, const TextBatchHandler& onBatch,
                            CutMode mode, const WaitHandler& whileWaiting, SavedForms* saved) {
    const LineCut cut = lineCutFor(separator, encoding, mode);
    if (saved != nullptr && !saved->active()) saved = nullptr;
    std::atomic<bool> stop{false};
    const ByteSource watched = stoppable(source, stop);
    // Reused for every batch, on the reading thread.
    Text units;
    Text savedForm;
    std::vector<std::size_t> ends;
    std::vector<TextView> lines;
    return runAhead<char16_t, TextBatch>(
        kReadAheadCopyLimit / sizeof(char16_t), ReadStatus::Stopped, stop,
        [&](const auto& sink) {
            return cutLines(watched, blockSize, cut, [&](const LineBatch& b) {
                // Each line decoded by itself, as the line reader object decodes it.
                units.clear();
                ends.resize(b.count);
                for (std::size_t i = 0; i < b.count; ++i) {
                    const std::size_t from = units.size();
                    platform::decodeAppend(b.lines[i], encoding, units);
                    if (saved != nullptr) {
                        const TextView line(units.data() + from, units.size() - from);
                        const TextView kept = saved->apply(
                            line, b.firstNumber + static_cast<std::int64_t>(i), savedForm);
                        if (kept.data() != line.data()) {
                            units.resize(from);
                            units.append(kept);
                        }
                    }
                    ends[i] = units.size();
                }
                lines.resize(b.count);
                for (std::size_t i = 0, from = 0; i < b.count; from = ends[i], ++i)
                    lines[i] = TextView(units.data() + from, ends[i] - from);
                TextBatch t;
                t.lines = lines.data();
                t.count = b.count;
                t.firstNumber = b.firstNumber;
                const std::int64_t last = b.firstNumber + static_cast<std::int64_t>(b.count) - 1;
                const std::int64_t mark = last / markEvery * markEvery;
                if (mark >= b.firstNumber && mark > 0) {
                    t.markedNumber = mark;
                    t.markedPercent = b.percentOf(static_cast<std::size_t>(mark - b.firstNumber));
                }
                return sink(t);
            });
        },
        [&](const TextBatch& b, std::uint64_t* values) {
            if (prepare) prepare(b, values);
        },
        onBatch, whileWaiting);
}

}  // namespace ravmo
