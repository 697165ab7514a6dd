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
#include "support/line_source.h"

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

namespace {

std::string utf16leOf(TextView text) {
    std::string out;
    appendUtf16le(out, text);
    return out;
}

}  // namespace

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
        p.file.useDeviceOf(files_, platform::FileUse::PieceWrite);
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
    p.file.useDeviceOf(files_, platform::FileUse::PieceWrite);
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

constexpr std::size_t kPieceBlock = 8u << 20;

}  // namespace

StreamStatus streamPieceLines(const std::string& path, TextView separator,
                              platform::FileOpener* files,
                              const std::function<bool(TextView line)>& onLine) {
    return streamPieceLineBatches(path, separator, files,
                                  [&onLine](const TextView* lines, std::size_t count) {
                                      for (std::size_t i = 0; i < count; ++i)
                                          if (!onLine(lines[i])) return false;
                                      return true;
                                  });
}

// A piece is the text of its lines, each followed by the separator. Read without its final
// separator, it is cut by the same reader and rules as the source was: only the last line of
// the source can end with the start of a separator, and it is always the last line of its
// piece, which the reader then takes as the unterminated last line it was in the source.
// Every line comes back, an empty last one included (each is pumped for).
StreamStatus streamPieceLineBatches(
    const std::string& path, TextView separator, platform::FileOpener* files,
    const std::function<bool(const TextView* lines, std::size_t count)>& onLines) {
    platform::RuntimeFile file;
    if (!file.openForReading(path, false)) return StreamStatus::ReadFailed;
    file.useDeviceOf(files, platform::FileUse::PieceRead);
    std::int64_t left = file.size();
    if (left < 0) return StreamStatus::ReadFailed;
    if (left == 0) return StreamStatus::Ok;  // an empty piece holds no line
    const std::string sepBytes = utf16leOf(separator);
    const auto sepLen = static_cast<std::int64_t>(sepBytes.size());
    if (left >= sepLen) left -= sepLen;
    const std::int64_t total = left;
    std::vector<TextView> lines;
    if (total == 0) {
        lines.emplace_back();  // one empty line
        return onLines(lines.data(), 1) ? StreamStatus::Ok : StreamStatus::Stopped;
    }
    const auto status = cutLines(
        fileSource(file, total), kPieceBlock, LineCut{sepBytes, true}, [&](const LineBatch& batch) {
            // The lines start at even offsets of a buffer aligned for any unit.
            lines.resize(batch.count);
            for (std::size_t i = 0; i < batch.count; ++i)
                lines[i] = TextView(reinterpret_cast<const char16_t*>(batch.lines[i].data()),
                                    batch.lines[i].size() / 2);
            if (batch.endsSource && sepLen > 0) {
                const std::int64_t end = batch.endOf(batch.count - 1);
                // The source's rules drop the empty line after a final separator; a piece
                // keeps it.
                if (end + sepLen == total) lines.emplace_back();
            }
            return onLines(lines.data(), lines.size());
        });
    switch (status) {
        case ReadStatus::Ok:
            return StreamStatus::Ok;
        case ReadStatus::Stopped:
            return StreamStatus::Stopped;
        default:
            return StreamStatus::ReadFailed;
    }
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
