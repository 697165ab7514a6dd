#include "split_dedup/piece_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace ravmo::split {

std::size_t pieceBufferSize(std::size_t pieceCount, std::size_t budget) {
    if (pieceCount == 0) return kMaxPieceBuffer;
    return std::clamp(budget / pieceCount, kMinPieceBuffer, kMaxPieceBuffer);
}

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

void raiseOpenFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    if (lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
}

namespace {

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
    for (auto& p : pieces_) p.file.close();
}

bool PieceFileSet::create(const std::string& dir, std::size_t count, std::size_t maxOpen,
                          std::size_t bufferSize, std::vector<std::string>& names) {
    pieces_ = std::vector<Piece>(count);
    paths_.clear();
    paths_.reserve(count);
    maxOpen_ = std::max<std::size_t>(1, maxOpen);
    bufferSize_ = std::max<std::size_t>(bufferSize, 2);
    openCount_ = 0;
    head_ = tail_ = kNone;
    for (std::size_t k = 0; k < count; ++k) {
        std::string path = dir + platform::newGuidText() + ".txt";
        paths_.push_back(path);
        Piece& p = pieces_[k];
        bool ok = p.file.createForWriting(path);
        if (!ok && openCount_ > 0) {
            // Out of descriptors: give one back and try again.
            closeOne(tail_);
            ok = p.file.createForWriting(path);
        }
        if (!ok) {
            paths_.pop_back();
            removeFiles();
            return false;
        }
        ++openCount_;
        pushFront(k);
        if (openCount_ > maxOpen_ && !closeOne(tail_)) {
            removeFiles();
            return false;
        }
    }
    names.insert(names.end(), paths_.begin(), paths_.end());
    return true;
}

std::uint64_t PieceFileSet::pieceBytes(std::size_t k) const {
    return k < pieces_.size() ? pieces_[k].bytes : 0;
}

bool PieceFileSet::append(std::size_t k, TextView line, TextView separator) {
    Piece& p = pieces_[k];
    const std::size_t add = (line.size() + separator.size()) * 2;
    p.bytes += add;
    if (p.buffer.size() + add > bufferSize_) {
        if (!flush(k)) return false;
        if (add > bufferSize_) {
            // A line longer than a whole buffer goes straight to the file.
            scratch_.clear();
            appendUtf16le(scratch_, line);
            appendUtf16le(scratch_, separator);
            const bool ok = writeBytes(k, scratch_.data(), scratch_.size());
            if (scratch_.capacity() > 4 * bufferSize_) std::string().swap(scratch_);
            return ok;
        }
    }
    if (p.buffer.capacity() < bufferSize_) p.buffer.reserve(bufferSize_);
    appendUtf16le(p.buffer, line);
    appendUtf16le(p.buffer, separator);
    return true;
}

bool PieceFileSet::flush(std::size_t k) {
    Piece& p = pieces_[k];
    if (p.buffer.empty()) return true;
    const bool ok = writeBytes(k, p.buffer.data(), p.buffer.size());
    p.buffer.clear();
    return ok;
}

bool PieceFileSet::writeBytes(std::size_t k, const void* data, std::size_t size) {
    if (!ensureOpen(k)) return false;
    return pieces_[k].file.write(data, size);
}

bool PieceFileSet::ensureOpen(std::size_t k) {
    Piece& p = pieces_[k];
    if (p.file.isOpen()) {
        if (head_ != k) {
            unlink(k);
            pushFront(k);
        }
        return true;
    }
    while (openCount_ >= maxOpen_ && tail_ != kNone) {
        if (!closeOne(tail_)) return false;
    }
    ++reopens_;
    bool ok = p.file.openForAppend(paths_[k]);
    while (!ok && tail_ != kNone) {
        // Descriptors ran out below our own bound: shrink the pool.
        if (!closeOne(tail_)) return false;
        maxOpen_ = std::max<std::size_t>(1, openCount_);
        ok = p.file.openForAppend(paths_[k]);
    }
    if (!ok) return false;
    ++openCount_;
    pushFront(k);
    return true;
}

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

void PieceFileSet::unlink(std::size_t k) {
    Piece& p = pieces_[k];
    if (p.prev != kNone) pieces_[p.prev].next = p.next; else head_ = p.next;
    if (p.next != kNone) pieces_[p.next].prev = p.prev; else tail_ = p.prev;
    p.prev = p.next = kNone;
}

void PieceFileSet::pushFront(std::size_t k) {
    Piece& p = pieces_[k];
    p.prev = kNone;
    p.next = head_;
    if (head_ != kNone) pieces_[head_].prev = k;
    head_ = k;
    if (tail_ == kNone) tail_ = k;
}

bool PieceFileSet::finish() {
    bool ok = !closeFailed_;
    for (std::size_t k = 0; k < pieces_.size() && ok; ++k) ok = flush(k);
    // Close the open ones whatever happened; a failed close is a lost write.
    while (tail_ != kNone) {
        if (!closeOne(tail_)) ok = false;
    }
    for (auto& p : pieces_) std::string().swap(p.buffer);
    return ok && !closeFailed_;
}

void PieceFileSet::removeFiles() {
    for (auto& p : pieces_) p.file.close();
    openCount_ = 0;
    head_ = tail_ = kNone;
    for (const auto& path : paths_) platform::removeFile(path);
    paths_.clear();
    pieces_.clear();
}

// ---------------------------------------------------------------------------------------------

StreamStatus streamPieceLines(const std::string& path, TextView separator, bool dropLeadingBom,
                              const std::function<bool(TextView line)>& onLine) {
    platform::RuntimeFile file;
    if (!file.openForReading(path)) return StreamStatus::ReadFailed;
    constexpr std::size_t kBlock = 4u << 20;
    std::string bytes(kBlock, '\0');
    std::u16string work;
    std::size_t lineStart = 0;
    std::size_t searchFrom = 0;
    char pendingByte = 0;
    bool havePending = false;
    bool first = true;
    const std::size_t sepLen = separator.size();
    for (;;) {
        const std::int64_t got = file.read(bytes.data(), bytes.size());
        if (got < 0) return StreamStatus::ReadFailed;
        if (got == 0) break;
        // Compact: keep only the unfinished line.
        if (lineStart > 0) {
            work.erase(0, lineStart);
            searchFrom -= lineStart;
            lineStart = 0;
        }
        const char* src = bytes.data();
        std::size_t n = static_cast<std::size_t>(got);
        const std::size_t at = work.size();
        std::size_t units = (n + (havePending ? 1 : 0)) / 2;
        work.resize(at + units);
        char16_t* dst = work.data() + at;
        if (havePending) {
            *dst++ = static_cast<char16_t>(static_cast<unsigned char>(pendingByte) |
                                           (static_cast<unsigned char>(src[0]) << 8));
            ++src;
            --n;
            --units;
            havePending = false;
        }
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(dst, src, units * 2);
        } else {
            for (std::size_t i = 0; i < units; ++i) {
                dst[i] = static_cast<char16_t>(static_cast<unsigned char>(src[2 * i]) |
                                               (static_cast<unsigned char>(src[2 * i + 1]) << 8));
            }
        }
        if (n % 2) {
            pendingByte = src[n - 1];
            havePending = true;
        }
        if (first && !work.empty()) {
            first = false;
            if (dropLeadingBom && work[0] == u'\uFEFF') {
                lineStart = 1;
                searchFrom = 1;
            }
        }
        if (sepLen == 0) continue;
        const TextView view(work);
        for (;;) {
            const std::size_t hit = sepLen == 1 ? view.find(separator[0], searchFrom)
                                                : view.find(separator, searchFrom);
            if (hit == TextView::npos) {
                const std::size_t tailFrom = view.size() >= sepLen - 1 ? view.size() - (sepLen - 1) : 0;
                searchFrom = std::max(lineStart, tailFrom);
                break;
            }
            if (!onLine(view.substr(lineStart, hit - lineStart))) return StreamStatus::Stopped;
            lineStart = hit + sepLen;
            searchFrom = lineStart;
        }
    }
    if (lineStart < work.size()) {
        if (!onLine(TextView(work).substr(lineStart))) return StreamStatus::Stopped;
    }
    return StreamStatus::Ok;
}

// ---------------------------------------------------------------------------------------------

SplitDirectoryLock::~SplitDirectoryLock() { release(); }

bool SplitDirectoryLock::lockShared(const std::string& dir) {
    release();
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_SH) != 0) {
        release();
        return false;
    }
    return true;
}

bool SplitDirectoryLock::tryExclusive() {
    if (fd_ < 0) return false;
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

void SplitDirectoryLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool deletePieceFiles(const std::string& dir, const std::vector<std::string>& keep) {
    for (const auto& name : platform::listFiles(dir)) {
        if (!isPieceFileName(name)) continue;
        const std::string path = dir + name;
        bool kept = false;
        for (const auto& k : keep) {
            if (platform::sameFile(path, k)) {
                kept = true;
                break;
            }
        }
        if (kept) continue;
        if (!platform::removeFile(path)) return false;
    }
    return true;
}

}  // namespace ravmo::split
