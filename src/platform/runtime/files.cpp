/*
 * Wraps one POSIX file descriptor in an owning object and adds helpers for paths, directories,
 * random names and memory size. Opening or adopting a file first closes the one held, and the
 * descriptor and path are stored only once the open has succeeded. Reads and writes then loop over
 * short transfers, going through the file's device if one was chosen and straight to the system if
 * not. Closing drops the device, so it has to be chosen after each open, while the interrupt check
 * stays in place for the next file.
 */
#include "platform/runtime/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace ravmo::platform {

// ---------------------------------------------------------------------------------------------
// Devices

std::int64_t FileDevice::read(int fd, char* dst, std::size_t maxBytes) {
    // The leading :: matters: a plain read would find this member and call itself without end.
    return ::read(fd, dst, maxBytes);
}

std::int64_t FileDevice::write(int fd, const char* src, std::size_t size) {
    return ::write(fd, src, size);
}

int FileDevice::close(int fd) {
    return ::close(fd);
}

namespace {

// `interrupted` (may be empty) is asked whenever the write has to wait.
bool writeAll(FileDevice* device, int fd, const char* p, std::size_t size,
              const std::function<bool()>& interrupted) {
    while (size > 0) {
        // One request is at most 1 GiB, so 2.5 GiB takes at least three rounds.
        std::size_t chunk = std::min<std::size_t>(size, 1u << 30);
        const std::int64_t n = device ? device->write(fd, p, chunk) : ::write(fd, p, chunk);
        if (n < 0) {
            // Only these two errors are worth another try; any other ends the write with errno as
            // the call left it.
            if (errno != EINTR && errno != EAGAIN) return false;
            if (interrupted && interrupted()) {
                // Set again because the check may have changed errno; the caller sees an
                // interrupted write.
                errno = EINTR;
                return false;
            }
            if (errno == EAGAIN) {
                // A non-blocking FIFO that is full: wait a little for its reader.
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
            }
            // Nothing was written, so the position and the remaining size stay and the same bytes
            // are offered again.
            continue;
        }
        // A write that accepts nothing without an error would loop here forever, so it is reported
        // as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RuntimeFile

RuntimeFile::~RuntimeFile() {
    close();
}

RuntimeFile::RuntimeFile(RuntimeFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      interrupted_(std::move(other.interrupted_)),
      device_(std::move(other.device_)) {
    // The source gives up the descriptor; otherwise its destructor would close the file now held
    // here.
    other.fd_ = -1;
    other.path_.clear();
}

RuntimeFile& RuntimeFile::operator=(RuntimeFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed before its descriptor is overwritten, or it would leak;
        // its close result is not reported.
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        interrupted_ = std::move(other.interrupted_);
        device_ = std::move(other.device_);
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

void RuntimeFile::adopt(int fd, std::string path) {
    close();
    fd_ = fd;
    path_ = std::move(path);
}

void RuntimeFile::useDeviceOf(FileOpener* opener, FileUse use) {
    // Without an open file nothing is chosen, so a failed open cannot leave a device behind for
    // the next file.
    if (opener != nullptr && fd_ >= 0) device_ = opener->deviceFor(path_, use);
}

namespace {

int openRetrying(const std::string& path, int flags) {
    int fd;
    do {
        // The mode counts only when the flags include O_CREAT, and the umask still reduces it.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool RuntimeFile::openForReading(const std::string& path, bool followLinks) {
    close();
    if (path.empty()) return false;
    // Non-blocking: a FIFO with no writer would otherwise hold the open forever. Only
    // regular files are read, so the flag is dropped again once that is known.
    int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    struct stat st;
    // The check asks the open descriptor, not the path, so it describes the very file that will be
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close so that the close cannot overwrite it; a FIFO or a device is
        // reported with this code too.
        errno = EISDIR;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    path_ = path;
    return true;
}

bool RuntimeFile::createForWriting(const std::string& path) {
    close();
    if (path.empty()) return false;
    // A symbolic link is followed here, so the file it names is truncated; createNew and
    // openForAppend refuse links.
    int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = path;
    return true;
}

bool RuntimeFile::createNew(const std::string& path) {
    close();
    if (path.empty()) return false;
    // O_EXCL makes the test for an existing name and the creation one step, so no other process
    // can slip in between.
    int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = path;
    return true;
}

bool RuntimeFile::openForAppend(const std::string& path) {
    close();
    if (path.empty()) return false;
    // Without O_CREAT a missing file is a failure, and O_APPEND places each write at the end of
    // the file as it is at that moment.
    int fd = openRetrying(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = path;
    return true;
}

std::int64_t RuntimeFile::read(char* dst, std::size_t maxBytes) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    // Fill the request unless the file ends: callers take a short block as the last one.
    std::size_t got = 0;
    while (got < maxBytes) {
        std::size_t chunk = std::min<std::size_t>(maxBytes - got, 1u << 30);
        const std::int64_t n =
            device_ ? device_->read(fd_, dst + got, chunk) : ::read(fd_, dst + got, chunk);
        if (n < 0) {
            // Interrupted reads are simply repeated; the interrupt check is asked for writes only.
            if (errno == EINTR) continue;
            // An error part-way discards the count, although earlier bytes are already in the
            // buffer.
            return -1;
        }
        // With 60 bytes left, a request for 100 returns 60 and the next one returns 0.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

bool RuntimeFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    if (size == 0) return true;
    return writeAll(device_.get(), fd_, static_cast<const char*>(data), size, interrupted_);
}

std::int64_t RuntimeFile::size() const {
    if (fd_ < 0) return -1;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool RuntimeFile::close() {
    // Closing nothing succeeds, which lets the destructor and the open methods call this
    // unconditionally.
    if (fd_ < 0) return true;
    int fd = fd_;
    // Cleared before the real close, so a second call cannot hit a descriptor number that the
    // system has since given to another file.
    fd_ = -1;
    path_.clear();
    // The local pointer keeps the device alive for the close call below, while the member is
    // already free for the next file.
    const std::shared_ptr<FileDevice> device = std::move(device_);
    device_.reset();
    // The descriptor is gone after close() even on EINTR, so never retry.
    return (device ? device->close(fd) : ::close(fd)) == 0 || errno == EINTR;
}

// ---------------------------------------------------------------------------------------------
// Paths and directories

namespace {

bool statPath(const std::string& path, struct stat& st) {
    if (path.empty()) return false;
    // stat follows links, so a link whose target is missing counts as not existing.
    return ::stat(path.c_str(), &st) == 0;
}

std::string withoutTrailingSlash(const std::string& path) {
    // The root "/" keeps its slash, since removing it would leave an empty path.
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string joinPath(const std::string& dir, const char* name) {
    std::string p = dir;
    if (!p.empty() && p.back() != '/') p += '/';
    p += name;
    return p;
}

bool isDots(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

bool pathExists(const std::string& path) {
    struct stat st;
    return statPath(withoutTrailingSlash(path), st);
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool createDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    // Create each missing level from the top down.
    std::size_t pos = 0;
    while (true) {
        // Searching from pos + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b" when no
        // further slash is found.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        // Never writable by others, whatever the umask: a split directory must not be.
        if (!part.empty() && part != "/" && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos) break;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so only this last check
    // proves that a directory is there.
    return isDirectory(path);
}

std::vector<std::string> listFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened gives the same empty list as an empty one.
    if (d == nullptr) return names;
    while (dirent* entry = ::readdir(d)) {
        if (isDots(entry->d_name)) continue;
        bool regular = entry->d_type == DT_REG;
        // Some file systems do not report the type, and a link has to be followed: a link to a
        // regular file is listed.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            regular = ::stat(joinPath(dir, entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.emplace_back(entry->d_name);
    }
    ::closedir(d);
    // readdir promises no order; sorting by bytes makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool removeFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool isWritableDirectory(const std::string& dir) {
    if (!isDirectory(dir)) return false;
    // The random part together with O_EXCL keeps the probe from touching a file that already
    // exists.
    std::string probe = joinPath(dir, (".ravmo-probe-" + newGuidText()).c_str());
    int fd = openRetrying(probe, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string programDirectory() {
    std::string buf(PATH_MAX, '\0');
    while (true) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        // readlink cuts a long path without notice, so a completely filled buffer may be
        // incomplete and is doubled for another try.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    std::size_t slash = buf.rfind('/');
    // The slash is kept: "/opt/app/tool" gives "/opt/app/".
    return slash == std::string::npos ? std::string() : buf.substr(0, slash + 1);
}

std::string newGuidText() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No kernel randomness: fall back to the random device.
            int fd = openRetrying("/dev/urandom", O_RDONLY);
            if (fd >= 0) {
                while (got < sizeof b) {
                    ssize_t m = ::read(fd, b + got, sizeof b - got);
                    if (m <= 0 && errno != EINTR) break;
                    if (m > 0) got += static_cast<std::size_t>(m);
                }
                ::close(fd);
            }
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Only the upper bits of these two bytes are fixed: 0xA7 becomes 0x47 here, and 0xF1 becomes
    // 0xB1 below.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += kHex[b[i] >> 4];
        s += kHex[b[i] & 0x0F];
    }
    return s;
}

bool sameFile(const std::string& a, const std::string& b) {
    // Equal texts count as the same file even when no such file exists; different texts need both
    // files to be there.
    if (a == b) return true;
    struct stat sa, sb;
    if (!statPath(a, sa) || !statPath(b, sb)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::uint64_t physicalMemoryBytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Each factor is widened before multiplying, so the product is not limited to the range of
    // long.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace ravmo::platform
