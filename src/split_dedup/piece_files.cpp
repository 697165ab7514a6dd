/*
 * Stores numbered lines in many piece files and reads them back in batches. PieceFileSet gathers
 * records in one buffer per piece and writes full buffers itself or on a background thread,
 * keeping a bounded number of files open in least-recently-used order; finish() must succeed
 * before the pieces are read. PieceReader decodes the records, whose line numbers are stored as
 * steps from the record before, so a piece is read from its start. The piece and run feeds move
 * that reading to a second thread and lend batches to the caller. RunDirectory holds a locked
 * directory for one run's pieces, and the lock keeps the cleanup of stale directories away from a
 * live run.
 */
#include "split_dedup/piece_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/runtime/text_codec.h"
#include "support/line_source.h"
#include "support/short_copy.h"
#include "support/utf8_units.h"

namespace ravmo::split {

// Shares the budget evenly among the pieces, then holds the share within the two limits. With many
// pieces the lower limit wins, so the buffers together can exceed the budget. Zero pieces return
// early, which also avoids dividing by zero.
std::size_t pieceBufferSize(std::size_t pieceCount, std::size_t budget) {
    if (pieceCount == 0) return kMaxPieceBuffer;
    return std::clamp(budget / pieceCount, kMinPieceBuffer, kMaxPieceBuffer);
}

// Accepts exactly 40 characters: hex groups of 8, 4, 4, 4 and 12 digits (32) joined by 4 hyphens,
// then ".txt". Lower-case digits are refused. The cleanup code below deletes files on the strength
// of this test, so loosening it widens what gets deleted.
bool isPieceFileName(std::string_view name) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    if (name.size() != 36 + 4 || name.substr(36) != ".txt") return false;
    std::size_t pos = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        if (g > 0) {
            if (name[pos] != '-') return false;
            ++pos;
        }
        for (std::size_t i = 0; i < kGroups[g]; ++i, ++pos) {
            const char c = name[pos];
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        }
    }
    return true;
}

// Lifts the soft limit to the hard one, which needs no privilege. A failure is ignored:
// availableFileSlots() reads the limit that is really in force afterwards.
void raiseOpenFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    if (lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
}

namespace {

// Counts the entries of /proc/self/fd, leaving out "." and "..". Where that directory cannot be
// listed, 16 serves as the estimate.
std::size_t openDescriptorCount() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 16;
    std::size_t n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n > 0 ? n - 1 : 0;  // the descriptor of the listing itself
}

}  // namespace

// Subtracts the descriptors in use from the soft limit and keeps a quarter of the rest back, at
// least 4 and at most 64. With a limit of 1024 and 24 in use, 1000 are free, the reserve is 64 and
// the answer is 936. With 5 free the reserve is 4, so the answer falls to the minimum of 1.
std::size_t availableFileSlots() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 64;
    if (lim.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(1) << 20;
    const std::size_t soft = static_cast<std::size_t>(lim.rlim_cur);
    const std::size_t used = openDescriptorCount();
    if (soft <= used) return 1;
    const std::size_t free = soft - used;
    // The reader, the result file, the GUI and the runtime need a few descriptors too.
    const std::size_t reserve = std::clamp<std::size_t>(free / 4, 4, 64);
    return free > reserve + 1 ? free - reserve : 1;
}

void appendUtf16le(std::string& out, TextView text) {
    if (text.empty()) return;
    // On a little-endian machine the units already lie in memory in the wanted order and are
    // appended as one block; elsewhere they are split, low byte first.
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    } else {
        for (char16_t u : text) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        }
    }
}

// ---------------------------------------------------------------------------------------------

PieceFileSet::~PieceFileSet() {
    // The writer goes before the files are closed, because its jobs write through pieces_ and give
    // buffers back to spare_. The files stay on disk: deleting them takes removeFiles().
    writer_.reset();
    for (auto& p : pieces_) p.file.close();
}

// Changes how flush() works from here on: full buffers are handed to the thread instead of being
// written by the caller. A second call keeps the existing thread.
void PieceFileSet::writeInBackground() {
    if (!writer_) writer_ = std::make_unique<JobThread>();
}

// Besides reporting failure, this is what lets the calling thread touch the open-file list again.
// Queued jobs run ensureOpen() and closeOne(), so head_, tail_ and openCount_ belong to the
// writing thread until the queue is drained.
bool PieceFileSet::waitForWrites() {
    if (writer_) writer_->drain();
    return !writeFailed_;
}

// Reuses a buffer that a finished write gave back, under the lock because the writing thread puts
// them there. A new one comes from plain new char[], which leaves the memory unset;
// std::make_unique would zero it for nothing.
std::unique_ptr<char[]> PieceFileSet::takeBuffer() {
    {
        std::lock_guard lock(spareMutex_);
        if (!spare_.empty()) {
            auto buffer = std::move(spare_.back());
            spare_.pop_back();
            return buffer;
        }
    }
    return std::unique_ptr<char[]>(new char[bufferSize_]);
}

// Creates `count` empty files in `dir`, which must end with a slash since the name is simply
// joined on. Either they all come into being and their paths are appended to `names`, or the ones
// made so far are deleted and `names` is left as it was.
bool PieceFileSet::create(const std::string& dir, std::size_t count, std::size_t maxOpen,
                          std::size_t bufferSize, std::vector<std::string>& names) {
    waitForWrites();
    pieces_ = std::vector<Piece>(count);
    paths_.clear();
    paths_.reserve(count);
    maxOpen_ = std::max<std::size_t>(1, maxOpen);
    // At least 2 bytes, so that one UTF-16 unit fits.
    bufferSize_ = std::max<std::size_t>(bufferSize, 2);
    openCount_ = 0;
    head_ = tail_ = kNone;
    textAppended_ = false;
    for (std::size_t k = 0; k < count; ++k) {
        std::string path = dir + platform::newGuidText() + ".txt";
        paths_.push_back(path);
        Piece& p = pieces_[k];
        // Never through a link somebody put there, never over an existing file.
        bool ok = p.file.createNew(path);
        // EMFILE is this process's own limit, ENFILE the system's. Closing the least recently used
        // piece frees one descriptor, and that piece is reopened for appending when it is next
        // written.
        if (!ok && openCount_ > 0 && (errno == EMFILE || errno == ENFILE)) {
            // Out of descriptors: give one back and try again.
            closeOne(tail_);
            ok = p.file.createNew(path);
        }
        p.file.useDeviceOf(files_, platform::FileUse::PieceWrite);
        if (!ok) {
            // The path of the file that could not be created leaves the list first; otherwise
            // removeFiles() would delete whatever already stands under that name.
            paths_.pop_back();
            removeFiles();
            return false;
        }
        ++openCount_;
        pushFront(k);
        // The new file is counted before the bound is checked. With maxOpen_ 2, creating the third
        // file makes openCount_ 3, and the tail, piece 0, is closed.
        if (openCount_ > maxOpen_ && !closeOne(tail_)) {
            removeFiles();
            return false;
        }
    }
    names.insert(names.end(), paths_.begin(), paths_.end());
    return true;
}

// An index out of range, as each one is after removeFiles(), gives 0 rather than an error.
std::uint64_t PieceFileSet::pieceBytes(std::size_t k) const {
    return k < pieces_.size() ? pieces_[k].bytes : 0;
}

std::uint64_t PieceFileSet::pieceLoad(std::size_t k) const {
    return k < pieces_.size() ? pieces_[k].load : 0;
}

namespace {

// ORs the units together and tests once at the end: a bit above the low eight in one unit survives
// into the result. 0x41 and 0xE9 give 0xED, which passes; a single 0x4E2D fails the line. Empty
// text passes.
bool allBelow256(TextView text) {
    char16_t any = 0;
    for (char16_t u : text) any |= u;
    return any < 0x100;
}

}  // namespace

// Common path of the append methods. `fill(out, from, n)` writes bytes from..from+n of the
// payload, so the same callback serves a copy into the buffer in one go and a huge line in steps.
// With a background writer, true means the record was accepted; a write that fails later shows up
// in a later call or in finish().
template <typename Fill>
bool PieceFileSet::appendRecord(std::size_t k, std::size_t payload, PieceKind kind,
                                std::int64_t lineNumber, bool marked, std::int64_t count,
                                std::int64_t crc, std::uint64_t load, const Fill& fill) {
    Piece& p = pieces_[k];
    if (appendInPlace(p, payload, kind, lineNumber, marked, count, crc, load, fill)) return true;
    char head[kMaxRecordHeader];
    const std::size_t h = header(p, head, payload, kind, lineNumber, marked, count, crc);
    const std::size_t add = h + payload;
    // Counted before the write is tried, so the totals also include a record whose write then
    // fails.
    p.bytes += add;
    p.load += load;
    if (writeFailed_) return false;
    // A header and its payload are buffered together or not at all. With a 100-byte buffer, 90
    // used and a record of 20, the 90 bytes are flushed and the record starts the next buffer; a
    // record of 120 still does not fit after the flush and takes the direct path.
    if (p.used + add > bufferSize_) {
        if (!flush(k)) return false;
        if (add > bufferSize_) {
            // A line longer than a whole buffer goes straight to the file, a buffer at a
            // time: a copy of all of it would double the memory a huge line takes. After
            // the buffers on their way, so the file keeps its order.
            if (!waitForWrites()) return false;
            if (!writeBytes(k, head, h)) return false;
            // The step is half a buffer rounded down to an even number and at least 2, so a UTF-16
            // unit is not split between two calls of `fill`. A buffer of 4096 gives 2048; one of 7
            // gives 3, rounded to 2.
            const std::size_t step = std::max<std::size_t>(2, bufferSize_ / 2 & ~std::size_t{1});
            for (std::size_t at = 0; at < payload; at += step) {
                const std::size_t n = std::min(step, payload - at);
                scratch_.resize(n);
                fill(scratch_.data(), at, n);
                if (!writeBytes(k, scratch_.data(), n)) return false;
            }
            if (scratch_.capacity() > bufferSize_) std::string().swap(scratch_);
            return true;
        }
    }
    // A piece has no buffer before its first record, nor after flush() handed the buffer to the
    // writing thread.
    if (!p.buffer) p.buffer = takeBuffer();
    char* out = p.buffer.get() + p.used;
    std::memcpy(out, head, h);
    fill(out + h, 0, payload);
    p.used += add;
    return true;
}

// Chooses the shorter form for the text: one byte a unit when the units are all below 256, two
// otherwise. The load counts two bytes a unit in both cases, as the text is UTF-16 again once
// read: "abc" takes 3 payload bytes but adds 6 plus lineLoad.
bool PieceFileSet::append(std::size_t k, TextView line, std::int64_t lineNumber, bool marked,
                          std::int64_t count) {
    const std::uint64_t load = 2 * static_cast<std::uint64_t>(line.size()) + lineLoad;
    textAppended_ = true;
    if (allBelow256(line)) {
        return appendRecord(k, line.size(), PieceKind::Bytes, lineNumber, marked, count, kNoCrc,
                            load, [line](char* out, std::size_t from, std::size_t n) {
                                for (std::size_t i = 0; i < n; ++i)
                                    out[i] = static_cast<char>(line[from + i]);
                            });
    }
    return appendRecord(k, line.size() * 2, PieceKind::Utf16, lineNumber, marked, count, kNoCrc,
                        load, [line](char* out, std::size_t from, std::size_t n) {
                            // `from` and `n` are even: whole units.
                            const std::size_t first = from / 2;
                            for (std::size_t i = 0; i < n / 2; ++i) {
                                const char16_t u = line[first + i];
                                // Low byte first whatever the machine's order: U+4E2D is stored as
                                // 2D 4E, which is how readText() puts it together again.
                                out[2 * i] = static_cast<char>(u & 0xFF);
                                out[2 * i + 1] = static_cast<char>(u >> 8);
                            }
                        });
}

// Stores the bytes as they are. The kind, CRC and load come from the caller and are not checked
// against the line here.
bool PieceFileSet::appendUtf8Outside(std::size_t k, std::string_view line, std::int64_t lineNumber,
                                     bool marked, std::int64_t count, std::int64_t crc,
                                     PieceKind kind, std::uint64_t load) {
    return appendRecord(k, line.size(), kind, lineNumber, marked, count, crc, load,
                        [line](char* out, std::size_t from, std::size_t n) {
                            copyShort(out, line.data() + from, n);
                        });
}

// Writes out a piece's buffer, or queues it for the writing thread. Without that thread the piece
// keeps its buffer for reuse; with it the buffer moves to the job and comes back through spare_.
bool PieceFileSet::flush(std::size_t k) {
    Piece& p = pieces_[k];
    if (p.used == 0) return true;
    // Emptied before the write, so bytes whose write fails are not tried again by a later flush.
    const std::size_t size = std::exchange(p.used, 0);
    if (!writer_) return writeBytes(k, p.buffer.get(), size);
    // A few buffers on their way at most: enough to keep the writing busy.
    constexpr std::int64_t kWritesAhead = 4;
    // Blocks until at most 3 writes are pending, so with the one posted next there are at most 4.
    // This bounds the memory held by full buffers when the disk is slower than the caller.
    writer_->waitUntilAtMost(kWritesAhead - 1, {});
    // Owned by the job until it gives it back.
    char* data = p.buffer.release();
    // The job takes the pointer back into a unique_ptr at once, so the buffer has an owner on each
    // way out. After one failed write the later jobs skip theirs but still return the buffers.
    writer_->post([this, k, data, size] {
        std::unique_ptr<char[]> buffer(data);
        if (!writeFailed_ && !writeBytes(k, data, size)) writeFailed_ = true;
        std::lock_guard lock(spareMutex_);
        spare_.push_back(std::move(buffer));
    });
    // May report the failure of an earlier write, even one of another piece: one lost write spoils
    // the set.
    return !writeFailed_;
}

bool PieceFileSet::writeBytes(std::size_t k, const void* data, std::size_t size) {
    if (!ensureOpen(k)) return false;
    return pieces_[k].file.write(data, size);
}

// Makes piece k writable and the most recently used. It runs on the writing thread for queued
// buffers and on the caller's otherwise, where the queue has to be drained first.
bool PieceFileSet::ensureOpen(std::size_t k) {
    Piece& p = pieces_[k];
    if (p.file.isOpen()) {
        if (head_ != k) {
            unlink(k);
            pushFront(k);
        }
        return true;
    }
    // Makes room before opening, so the count stops one short of the bound. A close that fails
    // ends the attempt, since it can mean that data written earlier was lost.
    while (openCount_ >= maxOpen_ && tail_ != kNone) {
        if (!closeOne(tail_)) return false;
    }
    ++reopens_;
    // Opened for appending, as the file already holds the records written before it was closed.
    bool ok = p.file.openForAppend(paths_[k]);
    while (!ok && tail_ != kNone) {
        // Descriptors ran out below our own bound: shrink the pool.
        if (!closeOne(tail_)) return false;
        maxOpen_ = std::max<std::size_t>(1, openCount_);
        ok = p.file.openForAppend(paths_[k]);
    }
    if (!ok) return false;
    p.file.useDeviceOf(files_, platform::FileUse::PieceWrite);
    ++openCount_;
    pushFront(k);
    return true;
}

// Takes the piece off the list and out of the count before closing, so the bookkeeping stays right
// even if the close fails. The failure is also remembered in closeFailed_, because the caller may
// be a job whose result reaches finish() only that way.
bool PieceFileSet::closeOne(std::size_t k) {
    Piece& p = pieces_[k];
    if (!p.file.isOpen()) return true;
    unlink(k);
    --openCount_;
    if (!p.file.close()) {
        closeFailed_ = true;
        return false;
    }
    return true;
}

// Takes a piece out of the doubly linked list of open files, which is threaded through the pieces
// by index. The piece must be in the list: for one outside, both links are kNone, and head_ and
// tail_ would be overwritten and the list lost.
void PieceFileSet::unlink(std::size_t k) {
    Piece& p = pieces_[k];
    if (p.prev != kNone)
        pieces_[p.prev].next = p.next;
    else
        head_ = p.next;
    if (p.next != kNone)
        pieces_[p.next].prev = p.prev;
    else
        tail_ = p.prev;
    p.prev = p.next = kNone;
}

// Puts a piece at the most recently used end. It must not be in the list already; ensureOpen()
// unlinks it first. In an empty list it becomes the tail as well.
void PieceFileSet::pushFront(std::size_t k) {
    Piece& p = pieces_[k];
    p.prev = kNone;
    p.next = head_;
    if (head_ != kNone) pieces_[head_].prev = k;
    head_ = k;
    if (tail_ == kNone) tail_ = k;
}

// Writes what is still buffered, closes the files and frees the buffers. The result covers the
// whole life of the set: a write or close that failed earlier makes it false. The paths are kept,
// so removeFiles() still works afterwards.
bool PieceFileSet::finish() {
    // The writing thread may have closed a file: its failure is read once it is idle.
    bool ok = waitForWrites() && !closeFailed_;
    for (std::size_t k = 0; k < pieces_.size() && ok; ++k) ok = flush(k);
    // With a writer, flush() has only queued the buffers. The wait stands left of && so that it
    // happens even when `ok` is already false; otherwise the closing below would run beside the
    // writing thread.
    ok = waitForWrites() && ok;
    // Close the open ones whatever happened; a failed close is a lost write.
    while (tail_ != kNone) {
        if (!closeOne(tail_)) ok = false;
    }
    for (auto& p : pieces_) {
        p.buffer.reset();
        p.used = 0;
    }
    spare_.clear();
    return ok && !closeFailed_;
}

// Waits first, since a pending job could otherwise reopen a file that is being closed and deleted.
// Results of the closes are ignored, as the data is being thrown away.
void PieceFileSet::removeFiles() {
    waitForWrites();
    for (auto& p : pieces_) p.file.close();
    openCount_ = 0;
    head_ = tail_ = kNone;
    for (const auto& path : paths_) platform::removeFile(path);
    paths_.clear();
    pieces_.clear();
}

// ---------------------------------------------------------------------------------------------

namespace {

// ASCII or Latin-1 bytes as UTF-16 units.
void widenBytes(const char* bytes, std::size_t n, char16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Interleaving the bytes with zeros gives 16-bit units with a zero high byte, which is the
    // byte's own value on this little-endian platform.
    const __m128i zero = _mm_setzero_si128();
    const auto widen16 = [zero, bytes, out](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpackhi_epi8(v, zero));
    };
    const auto widen8 = [zero, bytes, out](std::size_t at) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(v, zero));
    };
    for (; i + 16 <= n; i += 16) widen16(i);
    // The rest: the last 16 or 8 bytes, again in part.
    if (i < n && n >= 16) {
        // Overlaps the block before instead of finishing byte by byte: with n = 21 the loop covers
        // 0..15 and this covers 5..20, writing units 5..15 twice with the same values. It needs n
        // >= 16, or the start would lie before the input.
        widen16(n - 16);
        return;
    }
    if (n >= 8) {
        // From 8 to 15 bytes, two overlapping halves do: with n = 11 they cover 0..7 and 3..10.
        widen8(0);
        widen8(n - 8);
        return;
    }
#endif
    // Without the step through unsigned char, a signed char 0xE9 would widen to 0xFFE9 instead of
    // 0x00E9.
    for (; i < n; ++i) out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
}

// Reads a LEB128 number from [p, end); false when it does not end there.
bool getVarint(const char*& p, const char* end, std::uint64_t& v) {
    // Seven bits a byte, lowest group first, the high bit saying that more follow: AC 02 gives
    // 0x2C + (2 << 7) = 300. It gives up after ten bytes, when the shift passes 63, so damaged
    // input cannot shift out of range.
    v = 0;
    for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// Reads the 4-byte CRC of a record from [p, end); false when it does not end there.
bool getCrc(const char*& p, const char* end, std::uint32_t& crc) {
    if (end - p < 4) return false;
    crc = 0;
    for (int b = 0; b < 4; ++b) crc |= std::uint32_t{static_cast<unsigned char>(*p++)} << (8 * b);
    return true;
}

// Reads a record's header from [p, end); false when it is cut short.
inline bool getHead(const char*& p, const char* end, RecordHead& h) {
    if (p == end) return false;
    const auto first = static_cast<unsigned char>(*p);
    // The short form: six bits of payload length and one for the kind in a single byte, then the
    // step less one, then the CRC. 0x45 means a Utf8 line of 5 bytes. It can state neither a mark,
    // a count nor a step below 1; such records use the long form.
    if (first < 0x80) {
        ++p;
        std::uint64_t v = 0;
        if (!getVarint(p, end, v) || !getCrc(p, end, h.crc)) return false;
        h.payload = first & 0x3Fu;
        h.kind = (first & 0x40u) != 0 ? PieceKind::Utf8 : PieceKind::Bytes;
        h.count = 0;
        h.step = static_cast<std::int64_t>(v + 1);
        h.marked = false;
        h.hasCrc = true;
        return true;
    }
    std::uint64_t head = 0, delta = 0;
    // The long form starts with a high bit set, and `p` has not moved, so the byte just examined
    // is read again as the first of the number. Below the length lie five bits: two of kind, then
    // the mark, count and CRC flags. 3216 = 100 * 32 + 16 is an unmarked record of 100 bytes with
    // a CRC and no count.
    if (!getVarint(p, end, head)) return false;
    h.marked = (head & 4) != 0;
    if (!h.marked && !getVarint(p, end, delta)) return false;
    h.count = 0;
    if ((head & 8) != 0 && !getVarint(p, end, h.count)) return false;
    h.hasCrc = (head & 16) != 0;
    if (h.hasCrc && !getCrc(p, end, h.crc)) return false;
    // Two bits can hold a value that is no known kind; the readers refuse those when they look at
    // the kind.
    h.kind = static_cast<PieceKind>(head & 3);
    h.payload = head >> 5;
    // Zigzag: a run in count or text order steps back as well.
    h.step = h.marked
                 ? 0
                 : static_cast<std::int64_t>(delta >> 1) ^ -static_cast<std::int64_t>(delta & 1);
    return true;
}

}  // namespace

// Drops the contents but leaves the memory for the next batch. The views in `lines` point into
// `units`, so the two have to be emptied together.
template <typename Unit>
void BasicPieceBatch<Unit>::clear() {
    lines.clear();
    numbers.clear();
    marked.clear();
    counts.clear();
    crcs.clear();
    units.clear();
}

// Resets the whole reading state, the line number included, because the first record's step counts
// from 0. The file's size is kept for fillRecord() to judge lengths by, so a file whose size
// cannot be told is refused.
bool PieceReader::open(const std::string& path, platform::FileOpener* files,
                       std::size_t blockSize) {
    blockSize_ = std::max<std::size_t>(blockSize, 64);
    if (!file_.openForReading(path, false)) return false;
    file_.useDeviceOf(files, platform::FileUse::PieceRead);
    size_ = file_.size();
    if (size_ < 0) return false;
    pos_ = end_ = 0;
    eof_ = failed_ = false;
    lastNumber_ = 0;
    fileRead_ = 0;
    return true;
}

// Makes at least `need` unread bytes available at pos_. False means that the file ended or a read
// failed; failed_ tells which, and at the end of the file the bytes that were left can still be
// used. The unread bytes may move, so pointers into buf_ taken before the call are void.
bool PieceReader::fill(std::size_t need) {
    while (end_ - pos_ < need) {
        if (eof_ || failed_) return false;
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        const std::size_t want = std::max(need, blockSize_);
        // Here pos_ is 0 and end_ is below `need`, so after this there is space behind end_ and
        // the read below does not ask for 0 bytes, which would look like the end of the file.
        if (buf_.size() < want) buf_.resize(want);
        const std::int64_t got = file_.read(buf_.data() + end_, buf_.size() - end_);
        if (got < 0) {
            failed_ = true;
            return false;
        }
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got);
        fileRead_ += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool PieceReader::fillRecord(std::size_t bytes) {
    // A length the rest of the file cannot hold is a damaged record: no buffer is grown for it.
    const std::uint64_t left =
        static_cast<std::uint64_t>(size_) - std::min<std::uint64_t>(fileRead_, size_);
    // With 200 bytes buffered and 500 left in the file, a record claiming 1000 needs 800 more and
    // is refused. The caller must have found that `bytes` exceeds what is buffered, or the
    // subtraction would wrap around.
    if (bytes - (end_ - pos_) > left) return false;
    return fill(bytes);  // false when cut short
}

// The member templates are defined in this source file, so the two unit types used elsewhere are
// instantiated here.
template struct BasicPieceBatch<char16_t>;
template struct BasicPieceBatch<char>;

StreamStatus PieceReader::next(PieceBatch& batch, std::size_t maxUnits) {
    return readText(batch, maxUnits);
}

StreamStatus PieceReader::next(PieceByteBatch& batch, std::size_t maxUnits) {
    return readBytes(batch, maxUnits);
}

// Reads one header and makes the whole payload available at pos_. The caller takes the payload
// from buf_ afresh, since the buffer may have moved, and then advances pos_ past it; without that
// the next call would read text as a header.
inline auto PieceReader::nextRecord(RecordHead& h) -> RecordRead {
    // The header: at most kMaxRecordHeader bytes, fewer at the end of the piece. Most records
    // lie whole in the block read already.
    if (end_ - pos_ < kMaxRecordHeader) {
        // False is no error here: near the end fewer bytes than a longest header remain, and
        // getHead() finds out whether they suffice. Nothing left exactly between two records is
        // the proper end of the piece.
        fill(kMaxRecordHeader);
        if (failed_) return RecordRead::Failed;
        if (pos_ == end_) return RecordRead::End;
    }
    const char* p = buf_.data() + pos_;
    if (!getHead(p, buf_.data() + end_, h)) return RecordRead::Failed;
    // A length beyond 2^46 can only be damage and is refused before it is used in any sum.
    if (h.payload > (std::uint64_t{1} << 46)) return RecordRead::Failed;
    pos_ = static_cast<std::size_t>(p - buf_.data());
    const auto bytes = static_cast<std::size_t>(h.payload);
    if (end_ - pos_ < bytes && !fillRecord(bytes)) return RecordRead::Failed;
    return RecordRead::Record;
}

StreamStatus PieceReader::readBytes(PieceByteBatch& batch, std::size_t maxUnits) {
    // The arrays keep their size from batch to batch and are written by index, with the
    // loop's state in locals (a copy through char* may alias any member, which the compiler
    // would then load again after every line) and no call for a short line's copy.
    // A batch of few units (a merge's) has arrays for about as many lines, not kBatchLines:
    // they are sized anew at every batch.
    const std::size_t cap = std::min(kBatchLines, maxUnits / 16 + 16);
    // The views go first, as resizing the text below may move what they point to.
    batch.lines.clear();
    batch.numbers.resize(cap);
    batch.marked.resize(cap);
    batch.counts.resize(cap);
    batch.crcs.resize(cap);
    starts_.resize(cap);
    // Stretches the text over memory it already owns, up to maxUnits, so that lines can be copied
    // in without growing it. A new batch has too little room for the 64-byte copy; its first lines
    // take the long way, which grows the text.
    batch.units.resize(std::max(batch.units.size(), std::min(batch.units.capacity(), maxUnits)));
    std::int64_t* const numbers = batch.numbers.data();
    std::uint8_t* const marked = batch.marked.data();
    std::int64_t* const counts = batch.counts.data();
    std::uint32_t* const crcs = batch.crcs.data();
    std::size_t* const starts = starts_.data();
    char* units = batch.units.data();
    std::size_t room = batch.units.size();
    bool allCrcs = true;
    std::size_t n = 0;
    std::size_t used = 0;
    std::int64_t last = lastNumber_;
    // The limit is tested before a record is read, so one huge line can carry a batch past
    // maxUnits but is still delivered whole.
    while (n < cap && used < maxUnits) {
        const char* p = buf_.data() + pos_;
        std::size_t bytes = 0;
        // Most records: the short form with a step of one or two bytes, whole in the block.
        std::size_t h = 0;
        std::uint64_t step = 0;
        // Three conditions for the fast path: header and 64 payload bytes are surely in the block,
        // the record has the short form, and the batch has 64 units free. Dropping the first or
        // last would let the fixed copy run past a buffer.
        if (end_ - pos_ >= kMaxRecordHeader + 64 && static_cast<unsigned char>(p[0]) < 0x80 &&
            used + 64 <= room) {
            const auto s0 = static_cast<unsigned char>(p[1]);
            const auto s1 = static_cast<unsigned char>(p[2]);
            // A step of one byte or two, with no branch on which (steps around 128 come in
            // any order); three or more go the long way.
            if ((s0 & s1 & 0x80u) == 0) {
                // `two` is 1 when a second byte follows, and 0 - two is then a mask of all ones.
                // C8 01 gives 72 + 128 = 200 with h = 3; a lone 05 gives 5 with h = 2, whatever
                // byte comes after it. The line number then rises by that value plus one.
                const std::uint64_t two = s0 >> 7;
                step = (s0 & 0x7Fu) | ((std::uint64_t{s1} << 7) & (0 - two));
                h = 2 + two;
            }
        }
        if (h != 0) {
            bytes = static_cast<unsigned char>(p[0]) & 0x3Fu;
            std::uint32_t crc;
            std::memcpy(&crc, p + h, 4);
            // The block holds 64 bytes past the header and the batch has room for them: all
            // are copied, with no branch on the line's length.
            std::memcpy(units + used, p + h + 4, 64);
            pos_ += h + 4 + bytes;
            last += static_cast<std::int64_t>(step) + 1;
            numbers[n] = last;
            marked[n] = 0;
            counts[n] = 0;
            crcs[n] = crc;
        } else {
            RecordHead head;
            const RecordRead got = nextRecord(head);
            if (got == RecordRead::Failed) return StreamStatus::ReadFailed;
            if (got == RecordRead::End) break;
            // One record without a CRC is enough to give up the set for the batch, as the array
            // could no longer be matched to the lines by index.
            allCrcs = allCrcs && head.hasCrc;
            // UTF-8 lines kept as their bytes, ASCII ones included.
            if (head.kind != PieceKind::Bytes && head.kind != PieceKind::Utf8)
                return StreamStatus::ReadFailed;
            bytes = static_cast<std::size_t>(head.payload);
            if (room < used + bytes) {
                // At least doubled, so many long lines do not each cause a new allocation. `units`
                // and `room` are locals and must be fetched again after it.
                batch.units.resize(std::max(used + bytes, 2 * room));
                units = batch.units.data();
                room = batch.units.size();
            }
            copyShort(units + used, buf_.data() + pos_, bytes);
            pos_ += bytes;
            last += head.step;
            numbers[n] = head.marked ? 0 : last;
            marked[n] = head.marked ? 1 : 0;
            counts[n] = static_cast<std::int64_t>(head.count);
            crcs[n] = head.crc;
        }
        starts[n] = used;
        used += bytes;
        ++n;
    }
    // Stored only when the batch is complete; the next batch's first step counts from this number.
    lastNumber_ = last;
    batch.numbers.resize(n);
    batch.marked.resize(n);
    batch.counts.resize(n);
    // Only a full set: a record without one leaves the batch to be hashed from its lines.
    batch.crcs.resize(allCrcs ? n : 0);
    batch.lines.resize(n);
    // The views are made last, because the text may have moved while it grew. A line ends where
    // the next one starts, the last one at `used`; the text itself stays longer than its records
    // here, so `lines` is what tells how much is valid.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = starts[i];
        const std::size_t to = i + 1 < n ? starts[i + 1] : used;
        batch.lines[i] = std::string_view(units + from, to - from);
    }
    shrinkAfterHugeLine();
    return StreamStatus::Ok;
}

void PieceReader::shrinkAfterHugeLine() {
    // A huge line leaves a huge buffer: not kept for the lines after it.
    if (buf_.size() > 2 * blockSize_ && end_ - pos_ <= blockSize_) {
        // Copies the unread rest into a block-sized string and swaps; the huge memory is freed
        // when `rest` goes out of scope. The condition above makes sure that the rest fits.
        std::string rest(buf_.data() + pos_, end_ - pos_);
        rest.resize(blockSize_);
        buf_.swap(rest);
        end_ -= pos_;
        pos_ = 0;
    }
}

// Turns the three record kinds into UTF-16. As in readBytes(), offsets are collected first and
// views made at the end, and an Ok result with no lines means the end of the piece.
StreamStatus PieceReader::readText(PieceBatch& batch, std::size_t maxUnits) {
    batch.clear();
    starts_.clear();
    // Units of the batch's text; the text is longer, ahead of the records, and is cut to
    // them at the end.
    std::size_t used = 0;
    batch.units.resize(std::min(batch.units.capacity(), maxUnits));
    while (batch.numbers.size() < kBatchLines && used < maxUnits) {
        // Text is hashed as it is read back: a record's CRC is not used.
        RecordHead h;
        const RecordRead got = nextRecord(h);
        if (got == RecordRead::Failed) return StreamStatus::ReadFailed;
        if (got == RecordRead::End) break;
        const auto bytes = static_cast<std::size_t>(h.payload);
        const char* data = buf_.data() + pos_;
        const std::size_t at = used;
        // Makes room for a line's units from `at` on and returns where to write them. Growing
        // moves the text, so the pointer holds for this one line only.
        const auto room = [&batch, at](std::size_t units) {
            if (batch.units.size() < at + units)
                batch.units.resize(std::max(at + units, 2 * batch.units.size()));
            return batch.units.data() + at;
        };
        switch (h.kind) {
            case PieceKind::Bytes:
                widenBytes(data, bytes, room(bytes));
                used = at + bytes;
                break;
            case PieceKind::Utf16: {
                // Half a unit at the end cannot come from append(), so the record is damaged.
                if (bytes % 2 != 0) return StreamStatus::ReadFailed;
                char16_t* out = room(bytes / 2);
                for (std::size_t i = 0; i < bytes / 2; ++i)
                    out[i] =
                        static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                              (static_cast<unsigned char>(data[2 * i + 1]) << 8));
                used = at + bytes / 2;
                break;
            }
            case PieceKind::Utf8:
                // Decoded aside: the batch's text stays ahead of the records.
                decoded_.clear();
                // Bytes that are not valid UTF-8 come out as units of their own (U+DC00 + byte),
                // so they are not lost and the text can be encoded back unchanged.
                platform::decodeAppend(std::string_view(data, bytes), Encoding::Utf8, decoded_);
                std::copy(decoded_.begin(), decoded_.end(), room(decoded_.size()));
                used = at + decoded_.size();
                if (decoded_.capacity() > kBatchUnits) Text().swap(decoded_);
                break;
            default:
                return StreamStatus::ReadFailed;
        }
        // Only now, since `data` points at pos_ and the conversion above still read from there.
        pos_ += bytes;
        starts_.push_back(at);
        lastNumber_ += h.step;
        batch.numbers.push_back(h.marked ? 0 : lastNumber_);
        batch.marked.push_back(h.marked ? 1 : 0);
        batch.counts.push_back(static_cast<std::int64_t>(h.count));
    }
    batch.units.resize(used);
    // The views last: the text may have moved while it grew.
    const std::size_t n = starts_.size();
    batch.lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = starts_[i];
        const std::size_t to = i + 1 < n ? starts_[i + 1] : batch.units.size();
        batch.lines.emplace_back(batch.units.data() + from, to - from);
    }
    shrinkAfterHugeLine();
    return StreamStatus::Ok;
}

StreamStatus streamPieceBatches(const std::string& path,
                                const std::function<bool(const PieceBatch& batch)>& onBatch) {
    return streamPieceBatches(path, nullptr, onBatch);
}

namespace {

// Reads a piece from start to end into one batch object that is reused, so the lines handed to
// `onBatch` are gone once it returns. An Ok batch without lines ends the piece; false from the
// callback gives Stopped.
template <typename Unit>
StreamStatus streamBatches(const std::string& path, platform::FileOpener* files,
                           const std::function<bool(const BasicPieceBatch<Unit>& batch)>& onBatch) {
    PieceReader reader;
    if (!reader.open(path, files)) return StreamStatus::ReadFailed;
    BasicPieceBatch<Unit> batch;
    for (;;) {
        const StreamStatus status = reader.next(batch);
        if (status != StreamStatus::Ok) return status;
        if (batch.count() == 0) return StreamStatus::Ok;
        if (!onBatch(batch)) return StreamStatus::Stopped;
    }
}

}  // namespace

StreamStatus streamPieceBatches(const std::string& path, platform::FileOpener* files,
                                const std::function<bool(const PieceBatch& batch)>& onBatch) {
    return streamBatches(path, files, onBatch);
}

// The batch type decides the conversion: this form hands out the stored bytes and fails with
// ReadFailed on a UTF-16 record, which the text form above would accept.
StreamStatus streamPieceBatches(const std::string& path, platform::FileOpener* files,
                                const std::function<bool(const PieceByteBatch& batch)>& onBatch) {
    return streamBatches(path, files, onBatch);
}

StreamStatus streamPieceLines(
    const std::string& path,
    const std::function<bool(TextView line, std::int64_t number, bool marked)>& onLine) {
    return streamPieceLines(path, nullptr, onLine);
}

StreamStatus streamPieceLines(
    const std::string& path, platform::FileOpener* files,
    const std::function<bool(TextView line, std::int64_t number, bool marked)>& onLine) {
    // Breaks batches into single lines; a false from `onLine` ends the batch and then the whole
    // stream. Marked lines arrive with number 0.
    return streamPieceBatches(path, files, [&onLine](const PieceBatch& batch) {
        for (std::size_t i = 0; i < batch.count(); ++i)
            if (!onLine(batch.lines[i], batch.numbers[i], batch.marked[i] != 0)) return false;
        return true;
    });
}

// ---------------------------------------------------------------------------------------------

namespace {

// Waits on `changed` until `done()`, asking `keepWaiting` (with the lock let go) every 20 ms
// meanwhile. False when it said to stop waiting.
template <typename Done>
bool waitAsking(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                const Done& done, const std::function<bool()>& keepWaiting) {
    // The condition is tested again with the lock held after each question, so a change made while
    // the lock was free is not missed. An empty `keepWaiting` means to wait as long as it takes.
    while (!changed.wait_for(lock, std::chrono::milliseconds(20), done)) {
        lock.unlock();
        const bool goOn = !keepWaiting || keepWaiting();
        lock.lock();
        if (!goOn) return false;
    }
    return true;
}

}  // namespace

template <typename Unit>
struct BasicPieceFeed<Unit>::State {
    // The paths, `files`, `prepare` and `aheadBytes` are set before the thread starts and only
    // read afterwards. The mutex guards the queues, byte counts and flags; the reading side's
    // fields need no lock, since just one thread calls produce().
    std::vector<std::string> paths;
    platform::FileOpener* files = nullptr;
    Prepare prepare;
    std::size_t aheadBytes = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Item>> ready;   // in order
    std::vector<std::unique_ptr<Item>> spare;  // memory to reuse
    std::unique_ptr<Item> lent;                // with the caller
    std::size_t readyBytes = 0;
    std::size_t lentBytes = 0;
    std::size_t peak = 0;
    bool stop = false;
    bool finished = false;
    std::exception_ptr error;
    std::thread thread;
    bool inline_ = false;  // no thread: next() reads
    // The reading side.
    std::size_t piece = 0;
    std::unique_ptr<PieceReader> reader;
    bool opened = false;
};

namespace {

template <typename Item>
std::size_t bytesOf(const Item& item) {
    // Counts capacities, not sizes: the bound is on memory held, and a reused item keeps its
    // arrays however few lines it carries now.
    return item.batch.units.capacity() * sizeof(item.batch.units[0]) +
           item.batch.lines.capacity() * sizeof(item.batch.lines[0]) +
           item.batch.numbers.capacity() * sizeof(std::int64_t) + item.batch.marked.capacity() +
           item.batch.crcs.capacity() * sizeof(std::uint32_t) +
           item.values.capacity() * sizeof(std::uint64_t);
}

}  // namespace

template <typename Unit>
BasicPieceFeed<Unit>::BasicPieceFeed(std::vector<std::string> paths, Prepare prepare,
                                     std::size_t aheadBytes, platform::FileOpener* files)
    : state_(std::make_unique<State>()) {
    state_->paths = std::move(paths);
    state_->files = files;
    state_->prepare = std::move(prepare);
    state_->aheadBytes = aheadBytes;
    // Comes after the state is filled in, as the new thread may run at once.
    try {
        state_->thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No second thread to be had: the caller reads for itself.
        state_->inline_ = true;
    }
}

template <typename Unit>
BasicPieceFeed<Unit>::~BasicPieceFeed() {
    {
        // Set under the lock, so the thread cannot test the flag, miss the wake-up and then sleep
        // for good. A read under way is finished before the join returns, and items still lent die
        // with the state.
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

template <typename Unit>
std::size_t BasicPieceFeed<Unit>::peakBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->peak;
}

// Makes the next item: a batch, or an end item with no lines that closes a piece. A piece of two
// batches gives three items, an empty one just its end. nullptr means that no pieces are left. It
// reuses the memory of `item` when one is given.
template <typename Unit>
auto BasicPieceFeed<Unit>::produce(std::unique_ptr<Item> item) -> std::unique_ptr<Item> {
    State& st = *state_;
    if (st.piece >= st.paths.size()) return nullptr;
    if (!st.reader) {
        st.reader = std::make_unique<PieceReader>();
        st.opened = st.reader->open(st.paths[st.piece], st.files);
    }
    if (!item) item = std::make_unique<Item>();
    item->piece = st.piece;
    item->end = false;
    item->status = st.opened ? st.reader->next(item->batch) : StreamStatus::ReadFailed;
    if (item->status != StreamStatus::Ok || item->batch.count() == 0) {
        item->batch.clear();
        item->end = true;
        st.reader.reset();
        // Nothing after a piece that failed.
        st.piece = item->status == StreamStatus::Ok ? st.piece + 1 : st.paths.size();
    } else {
        // One value a line, filled by `prepare` on the reading thread, so that work is done before
        // the caller takes the batch.
        item->values.resize(item->batch.count());
        if (st.prepare) st.prepare(item->batch, item->values.data());
    }
    item->bytes = bytesOf(*item);
    return item;
}

template <typename Unit>
void BasicPieceFeed<Unit>::run() {
    State& st = *state_;
    try {
        for (;;) {
            std::unique_ptr<Item> item;
            {
                // Wait for room: the caller's item and the ones waiting stay within the
                // bound, and there is always room for one.
                std::unique_lock lock(st.mutex);
                // With aheadBytes 100, 60 waiting and 30 lent let the thread read on, while 70 and
                // 30 make it wait. An empty queue passes whatever is lent; otherwise one large
                // item with the caller would stop the reading.
                st.changed.wait(lock, [&] {
                    return st.stop || st.ready.empty() ||
                           st.readyBytes + st.lentBytes < st.aheadBytes;
                });
                if (st.stop) return;
                if (!st.spare.empty()) {
                    item = std::move(st.spare.back());
                    st.spare.pop_back();
                }
            }
            // Done without the lock, so the caller can take and return items while the disk is
            // read.
            item = produce(std::move(item));
            if (!item) break;
            {
                std::lock_guard lock(st.mutex);
                st.readyBytes += item->bytes;
                st.peak = std::max(st.peak, st.readyBytes + st.lentBytes);
                st.ready.push_back(std::move(item));
            }
            st.changed.notify_all();
        }
    } catch (...) {
        // An exception must not leave the thread, which would end the program; it is kept for
        // next() to throw in the caller's thread.
        std::lock_guard lock(st.mutex);
        st.error = std::current_exception();
    }
    {
        std::lock_guard lock(st.mutex);
        st.finished = true;
    }
    st.changed.notify_all();
}

// Lends the next item, valid until done() is called with it. It should be given back before the
// next call, since a new loan destroys the old one. nullptr means either that the pieces are
// finished or that `keepWaiting` ended the wait, which the caller has to tell apart itself.
template <typename Unit>
auto BasicPieceFeed<Unit>::next(const std::function<bool()>& keepWaiting) -> Item* {
    State& st = *state_;
    // No other thread exists in this mode, so the state is used without the lock.
    if (st.inline_) {
        std::unique_ptr<Item> item;
        if (!st.spare.empty()) {
            item = std::move(st.spare.back());
            st.spare.pop_back();
        }
        st.lent = produce(std::move(item));
        st.lentBytes = st.lent ? st.lent->bytes : 0;
        st.peak = std::max(st.peak, st.lentBytes);
        return st.lent.get();
    }
    std::unique_lock lock(st.mutex);
    if (!waitAsking(
            lock, st.changed, [&] { return !st.ready.empty() || st.finished || st.error; },
            keepWaiting)) {
        return nullptr;
    }
    // Items already waiting are handed out before an error is thrown, so the caller sees what was
    // read ahead of it.
    if (st.ready.empty()) {
        if (st.error) std::rethrow_exception(st.error);
        return nullptr;  // finished
    }
    st.lent = std::move(st.ready.front());
    st.ready.pop_front();
    st.readyBytes -= st.lent->bytes;
    st.lentBytes = st.lent->bytes;
    return st.lent.get();
}

template <typename Unit>
void BasicPieceFeed<Unit>::done(Item* item) {
    State& st = *state_;
    {
        std::lock_guard lock(st.mutex);
        // A null or foreign pointer, or a second return of the same item, changes nothing.
        if (!st.lent || st.lent.get() != item) return;
        // A huge line's memory is not kept for the lines after it.
        if (item->bytes <= 4 * PieceReader::kBatchUnits * sizeof(char16_t) && st.spare.size() < 4)
            st.spare.push_back(std::move(st.lent));
        st.lent.reset();
        st.lentBytes = 0;
    }
    // The returned bytes no longer count against the bound, so the reading thread may have room
    // again.
    st.changed.notify_all();
}

template class BasicPieceFeed<char16_t>;
template class BasicPieceFeed<char>;

// ---------------------------------------------------------------------------------------------

template <typename Unit>
struct BasicRunFeed<Unit>::State {
    // What is known of one input of the merge. `ended` is set both at the proper end and after a
    // failure, and `status` tells which; batches in `ready` were read before that and are still
    // delivered.
    struct Run {
        PieceReader reader;
        std::deque<std::unique_ptr<BasicPieceBatch<Unit>>> ready;
        std::unique_ptr<BasicPieceBatch<Unit>> lent;  // with the merge
        bool ended = false;
        StreamStatus status = StreamStatus::Ok;
    };
    std::vector<Run> runs;
    std::size_t batchUnits = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::size_t> wanted;  // a batch to read for each entry, in this order
    std::vector<std::unique_ptr<BasicPieceBatch<Unit>>> spare;
    bool opened = true;
    bool stop = false;
    bool inline_ = false;  // no thread: next() reads
    std::exception_ptr error;
    std::thread thread;
    BasicPieceBatch<Unit> empty;
};

// Opens the runs at once, each holding a descriptor as long as the feed lives, and asks for
// `depth` batches of each: 3 runs and depth 2 queue 0, 1, 2, 0, 1, 2. From then on next() asks for
// one more as it takes one back, so a run does not get further ahead than that.
template <typename Unit>
BasicRunFeed<Unit>::BasicRunFeed(std::vector<std::string> paths, std::size_t blockSize,
                                 std::size_t batchUnits, platform::FileOpener* files,
                                 std::size_t depth)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.batchUnits = batchUnits;
    st.runs = std::vector<typename State::Run>(paths.size());
    for (std::size_t r = 0; r < paths.size(); ++r)
        if (!st.runs[r].reader.open(paths[r], files, blockSize)) st.opened = false;
    // No thread is started, so nothing would answer a call of next(): opened() has to be asked
    // first.
    if (!st.opened) return;
    // The first batches of every run before any second one.
    for (std::size_t d = 0; d < std::max<std::size_t>(depth, 1); ++d)
        for (std::size_t r = 0; r < paths.size(); ++r) st.wanted.push_back(r);
    try {
        st.thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        st.inline_ = true;
        // The queue is work for the thread; without one, next() reads straight into the run's own
        // batch.
        st.wanted.clear();
    }
}

template <typename Unit>
BasicRunFeed<Unit>::~BasicRunFeed() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

template <typename Unit>
bool BasicRunFeed<Unit>::opened() const {
    return state_->opened;
}

// Serves the requests in order until the destructor sets `stop`; the end of the runs does not
// finish it, it just leaves it waiting.
template <typename Unit>
void BasicRunFeed<Unit>::run() {
    State& st = *state_;
    try {
        for (;;) {
            std::size_t r = 0;
            std::unique_ptr<BasicPieceBatch<Unit>> batch;
            {
                std::unique_lock lock(st.mutex);
                st.changed.wait(lock, [&] { return st.stop || !st.wanted.empty(); });
                if (st.stop) return;
                r = st.wanted.front();
                st.wanted.pop_front();
                // With a depth above 1, requests can still be queued for a run that has just
                // ended; they are dropped.
                if (st.runs[r].ended) continue;
                if (!st.spare.empty()) {
                    batch = std::move(st.spare.back());
                    st.spare.pop_back();
                }
            }
            if (!batch) batch = std::make_unique<BasicPieceBatch<Unit>>();
            // Only this thread touches the readers once it runs.
            const StreamStatus status = st.runs[r].reader.next(*batch, st.batchUnits);
            {
                std::lock_guard lock(st.mutex);
                // The reference stays good without care, as `runs` is not resized after the
                // constructor.
                typename State::Run& run = st.runs[r];
                if (status != StreamStatus::Ok || batch->count() == 0) {
                    run.ended = true;
                    run.status = status;
                    st.spare.push_back(std::move(batch));
                } else {
                    run.ready.push_back(std::move(batch));
                }
            }
            st.changed.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard lock(st.mutex);
            st.error = std::current_exception();
        }
        st.changed.notify_all();
    }
}

// Gives the next batch of run r and takes back the one lent before, so lines of that earlier batch
// must not be used after the call; batches of other runs stay untouched. An empty batch is the end
// of the run. nullptr with a status of Ok means that `keepWaiting` stopped the wait, and with
// another status that reading failed.
template <typename Unit>
const BasicPieceBatch<Unit>* BasicRunFeed<Unit>::next(std::size_t r, StreamStatus& status,
                                                      const std::function<bool()>& keepWaiting) {
    State& st = *state_;
    status = StreamStatus::Ok;
    typename State::Run& run = st.runs[r];
    if (st.inline_) {
        if (!run.lent) run.lent = std::make_unique<BasicPieceBatch<Unit>>();
        if (run.ended) {
            status = run.status;
        } else {
            status = run.reader.next(*run.lent, st.batchUnits);
            run.ended = status != StreamStatus::Ok || run.lent->count() == 0;
            run.status = status;
        }
        if (status != StreamStatus::Ok) return nullptr;
        return run.ended ? &st.empty : run.lent.get();
    }
    std::unique_lock lock(st.mutex);
    if (run.lent) {
        // The emptied batch makes room for one more of this run.
        st.spare.push_back(std::move(run.lent));
        if (!run.ended) {
            st.wanted.push_back(r);
            st.changed.notify_all();
        }
    }
    if (!waitAsking(
            lock, st.changed, [&] { return !run.ready.empty() || run.ended || st.error; },
            keepWaiting)) {
        return nullptr;
    }
    // The wait ended with neither a batch nor the end of the run, so only an error is left as the
    // reason. Batches that were ready before it are still returned below.
    if (run.ready.empty() && !run.ended) std::rethrow_exception(st.error);
    if (!run.ready.empty()) {
        run.lent = std::move(run.ready.front());
        run.ready.pop_front();
        return run.lent.get();
    }
    // The state of an ended run stays, so asking again gives the same answer.
    status = run.status;
    return status == StreamStatus::Ok ? &st.empty : nullptr;
}

template class BasicRunFeed<char16_t>;
template class BasicRunFeed<char>;

// Accepts a directory, also through a link, that others may not write to, or one with the sticky
// bit, where users cannot remove or rename each other's entries. Modes 0755 and 1777 pass, 0777
// does not.
bool isSafeSplitDirectory(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Closing the descriptor releases the lock, but the directory stays on disk unless remove() was
// called. deleteStaleRunDirectories() can then lock it and clear it away.
RunDirectory::~RunDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

// Makes a directory with a new name, tried up to 8 times when the name is taken, and keeps it open
// and locked. `splitDirectory` must end with a slash. fd_ and path_ are set on success only, so
// after a failure remove() has nothing to do.
bool RunDirectory::create(const std::string& splitDirectory) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string path =
            splitDirectory + std::string(kRunDirectoryPrefix) + platform::newGuidText() + "/";
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Opened without following a link and checked to be the directory just made, ours;
        // the lock tells other runs that it is alive.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // Owner and mode are read from the descriptor, so they belong to the directory that was
        // really opened. The exclusive lock is asked for without waiting; the cleanup tries the
        // same lock to see whether a run is alive.
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
            (st.st_mode & 0077) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) ::close(fd);
            ::rmdir(path.c_str());
            return false;
        }
        fd_ = fd;
        path_ = std::move(path);
        return true;
    }
    return false;
}

namespace {

// Unlinks the piece files in the directory `fd`, except those in `keep` (by device and inode).
bool unlinkPiecesIn(int fd, const std::vector<std::string>& keep) {
    // closedir() closes the descriptor it was given, and the caller still needs `fd` for its lock,
    // so the listing gets a duplicate.
    const int listFd = ::dup(fd);
    if (listFd < 0) return false;
    DIR* d = ::fdopendir(listFd);
    if (d == nullptr) {
        ::close(listFd);
        return false;
    }
    // The names are collected before anything is deleted, so the directory does not change while
    // it is being listed.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (isPieceFileName(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    bool ok = true;
    for (const auto& name : names) {
        struct stat st {};
        // A name that has vanished since the listing is skipped without counting as a failure.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool kept = false;
        for (const auto& k : keep) {
            struct stat ks {};
            // Device and inode are compared instead of paths, so a file to keep is recognised
            // however its path is spelled, also through a link.
            kept = kept || (::stat(k.c_str(), &ks) == 0 && ks.st_dev == st.st_dev &&
                            ks.st_ino == st.st_ino);
        }
        if (!kept && ::unlinkat(fd, name.c_str(), 0) != 0) ok = false;
    }
    return ok;
}

}  // namespace

void RunDirectory::remove() {
    // Nothing was created, or it was removed already, so a repeated call does no harm.
    if (fd_ < 0) return;
    // The pieces go first, as rmdir() takes only an empty directory; with other files in it the
    // directory stays. The descriptor is closed last, which holds the lock until the work is done.
    unlinkPiecesIn(fd_, {});
    ::rmdir(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

// Clears away directories left by runs that ended without removing theirs. False means that the
// listing failed or a piece could not be deleted; directories that cannot be opened, belong to
// another user or are locked are passed over and do not count.
bool deleteStaleRunDirectories(const std::string& splitDirectory,
                               const std::vector<std::string>& keep) {
    DIR* d = ::opendir(splitDirectory.c_str());
    if (d == nullptr) return false;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name).starts_with(kRunDirectoryPrefix))
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    bool ok = true;
    for (const auto& name : names) {
        const std::string path = splitDirectory + name;
        // A link under such a name makes the open fail, so the entry is skipped and the link's
        // target is not entered.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Only our own runs' directories, and only when no live run holds them.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!unlinkPiecesIn(fd, keep)) ok = false;
            ::rmdir(path.c_str());  // stays when something else is in it
        }
        ::close(fd);
    }
    return ok;
}

}  // namespace ravmo::split
