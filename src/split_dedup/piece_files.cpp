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
#include <cstring>

#include "platform/runtime/text_codec.h"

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
        // Never through a link somebody put there, never over an existing file.
        bool ok = p.file.createNew(path);
        if (!ok && openCount_ > 0 && (errno == EMFILE || errno == ENFILE)) {
            // Out of descriptors: give one back and try again.
            closeOne(tail_);
            ok = p.file.createNew(path);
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
            // A line longer than a whole buffer goes straight to the file, a buffer at a
            // time: a copy of all of it would double the memory a huge line takes.
            const std::size_t step = std::max<std::size_t>(1, bufferSize_ / 2);
            bool ok = true;
            for (std::size_t at = 0; ok && at < line.size(); at += step) {
                scratch_.clear();
                appendUtf16le(scratch_, line.substr(at, step));
                ok = writeBytes(k, scratch_.data(), scratch_.size());
            }
            scratch_.clear();
            appendUtf16le(scratch_, separator);
            return ok && writeBytes(k, scratch_.data(), scratch_.size());
        }
    }
    if (p.buffer.capacity() < bufferSize_) p.buffer.reserve(bufferSize_);
    appendUtf16le(p.buffer, line);
    appendUtf16le(p.buffer, separator);
    return true;
}

namespace {

bool isAscii(std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        if ((w & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    return true;
}

// ASCII bytes as UTF-16LE units.
void widenAscii(std::string_view bytes, char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < bytes.size(); ++i) {
        out[2 * i] = bytes[i];
        out[2 * i + 1] = 0;
    }
}

}  // namespace

bool PieceFileSet::appendUtf8(std::size_t k, std::string_view line, TextView separator) {
    if (!isAscii(line)) {
        decoded_.clear();
        platform::decodeAppend(line, Encoding::Utf8, decoded_);
        const bool ok = append(k, decoded_, separator);
        if (decoded_.capacity() > bufferSize_) Text().swap(decoded_);
        return ok;
    }
    Piece& p = pieces_[k];
    const std::size_t add = (line.size() + separator.size()) * 2;
    p.bytes += add;
    auto widen = [&](char* out) {
        widenAscii(line, out);
        std::memcpy(out + 2 * line.size(), separator.data(), separator.size() * 2);
    };
    if (p.buffer.size() + add > bufferSize_) {
        if (!flush(k)) return false;
        if (add > bufferSize_) {
            // A line longer than a whole buffer goes straight to the file, a buffer at a
            // time, as in append.
            const std::size_t step = std::max<std::size_t>(1, bufferSize_ / 2);
            bool ok = true;
            for (std::size_t at = 0; ok && at < line.size(); at += step) {
                const std::string_view part = line.substr(at, step);
                scratch_.resize(part.size() * 2);
                widenAscii(part, scratch_.data());
                ok = writeBytes(k, scratch_.data(), scratch_.size());
            }
            scratch_.clear();
            appendUtf16le(scratch_, separator);
            return ok && writeBytes(k, scratch_.data(), scratch_.size());
        }
    }
    if (p.buffer.capacity() < bufferSize_) p.buffer.reserve(bufferSize_);
    const std::size_t at = p.buffer.size();
    p.buffer.resize(at + add);
    widen(p.buffer.data() + at);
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

namespace {

// First position >= from where `sep` starts in `text`, or npos.
std::size_t findUnits(TextView text, TextView sep, std::size_t from) {
    const std::size_t sepLen = sep.size();
    if (text.size() < sepLen) return TextView::npos;
    const std::size_t last = text.size() - sepLen;  // last possible start
    const char16_t first = sep[0];
    std::size_t p = from;
    while (p <= last) {
#if defined(__SSE2__)
        const __m128i want = _mm_set1_epi16(static_cast<short>(first));
        while (p + 8 <= last + 1) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + p));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, want));
            if (mask != 0) {
                p += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask))) / 2;
                break;
            }
            p += 8;
        }
#endif
        while (p <= last && text[p] != first) ++p;
        if (p > last) return TextView::npos;
        if (sepLen == 1 || text.compare(p + 1, sepLen - 1, sep.substr(1)) == 0) return p;
        ++p;
    }
    return TextView::npos;
}

constexpr std::size_t kBatchLines = 8192;

}  // namespace

StreamStatus streamPieceLines(const std::string& path, TextView separator, bool dropLeadingBom,
                              const std::function<bool(TextView line)>& onLine) {
    return streamPieceLineBatches(path, separator, dropLeadingBom,
                                  [&onLine](const TextView* lines, std::size_t count) {
                                      for (std::size_t i = 0; i < count; ++i)
                                          if (!onLine(lines[i])) return false;
                                      return true;
                                  });
}

StreamStatus streamPieceLineBatches(
    const std::string& path, TextView separator, bool dropLeadingBom,
    const std::function<bool(const TextView* lines, std::size_t count)>& onLines) {
    platform::RuntimeFile file;
    if (!file.openForReading(path, false)) return StreamStatus::ReadFailed;
    constexpr std::size_t kBlock = 8u << 20;
    std::string bytes(kBlock, '\0');
    std::u16string work;
    std::vector<TextView> lines;
    lines.reserve(kBatchLines);
    // The views point into `work`: hand them out before it changes.
    auto flush = [&] {
        if (lines.empty()) return true;
        const bool go = onLines(lines.data(), lines.size());
        lines.clear();
        return go;
    };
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
            const std::size_t hit = findUnits(view, separator, searchFrom);
            if (hit == TextView::npos) {
                const std::size_t tailFrom =
                    view.size() >= sepLen - 1 ? view.size() - (sepLen - 1) : 0;
                searchFrom = std::max(lineStart, tailFrom);
                break;
            }
            lines.push_back(view.substr(lineStart, hit - lineStart));
            if (lines.size() == kBatchLines && !flush()) return StreamStatus::Stopped;
            lineStart = hit + sepLen;
            searchFrom = lineStart;
        }
        if (!flush()) return StreamStatus::Stopped;
    }
    if (lineStart < work.size()) lines.push_back(TextView(work).substr(lineStart));
    return flush() ? StreamStatus::Ok : StreamStatus::Stopped;
}

// ---------------------------------------------------------------------------------------------

bool isSafeSplitDirectory(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0;
}

RunDirectory::~RunDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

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
    const int listFd = ::dup(fd);
    if (listFd < 0) return false;
    DIR* d = ::fdopendir(listFd);
    if (d == nullptr) {
        ::close(listFd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (isPieceFileName(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    bool ok = true;
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool kept = false;
        for (const auto& k : keep) {
            struct stat ks {};
            kept = kept || (::stat(k.c_str(), &ks) == 0 && ks.st_dev == st.st_dev &&
                            ks.st_ino == st.st_ino);
        }
        if (!kept && ::unlinkat(fd, name.c_str(), 0) != 0) ok = false;
    }
    return ok;
}

}  // namespace

void RunDirectory::remove() {
    if (fd_ < 0) return;
    unlinkPiecesIn(fd_, {});
    ::rmdir(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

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
