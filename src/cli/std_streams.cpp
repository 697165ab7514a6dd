/*
 * Puts real files in the place of standard input and standard output, so that code which opens its
 * data by path can work with pipes. prepare() must succeed before path() is used, and
 * copyToStdout() belongs after the run has finished writing. A stored temporary path doubles as
 * the mark of ownership: the destructors remove what it names, so both objects must live until the
 * last use of their files.
 */
#include "cli/std_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/terminal_host.h"
#include "platform/runtime/files.h"

namespace ravmo::cli {
namespace {

constexpr std::size_t kChunk = 1 << 20;

std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Creates an empty file "<dir>ravmo-<what>-XXXXXX" only this user can read; -1 on failure.
int createTemporary(const std::string& directory, const char* what, std::string& path) {
    if (!platform::createDirectories(directory)) return -1;
    std::string name = withSlash(directory) + "ravmo-" + what + "-XXXXXX";
    // mkostemp replaces the X's in name itself, hence the writable buffer. path is set only on
    // success, so the destructors do not try to remove a file that was never created.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) path = name;
    return fd;
}

// Reads errno, so it has to be called right after the failing call, before another one can
// overwrite it.
std::string describe(const std::string& what, const std::string& where) {
    return what + " " + where + ": " + std::strerror(errno);
}

// Copies everything from `in` to `out`, looking for a stop request between chunks. `readErr`
// and `writeErr` tell which side failed.
StreamStatus copyAll(int in, int out, bool& readErr, bool& writeErr) {
    std::vector<char> buffer(kChunk);
    readErr = writeErr = false;
    for (;;) {
        if (TerminalHost::stopSignal() != 0) return StreamStatus::Stopped;
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            readErr = true;
            return StreamStatus::Failed;
        }
        if (n == 0) return StreamStatus::Ok;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            writeErr = true;
            return StreamStatus::Failed;
        }
    }
}

}  // namespace

std::string temporaryDirectory() {
    // A relative TMPDIR is passed over: "scratch" gives /tmp, while "/var/tmp" is used as it
    // stands.
    const char* tmp = std::getenv("TMPDIR");
    return (tmp != nullptr && tmp[0] == '/') ? std::string(tmp) : std::string("/tmp");
}

StdinSource::~StdinSource() {
    if (!spool_.empty()) platform::removeFile(spool_);
}

StreamStatus StdinSource::prepare(const std::string& spoolDirectory) {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0) {
        failure_ = describe("cannot use", "standard input");
        return StreamStatus::Failed;
    }
    // A file redirected with "<" is read in place, through its descriptor.
    if (S_ISREG(st.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 &&
        platform::pathExists("/proc/self/fd/0")) {
        // Opening this path starts a fresh read at offset 0, which is why the descriptor must
        // still stand at 0: a partly consumed input goes through the spool, which copies just the
        // remainder.
        path_ = "/proc/self/fd/0";
        return StreamStatus::Ok;
    }
    const int fd = createTemporary(spoolDirectory, "stdin", spool_);
    if (fd < 0) {
        failure_ = describe("cannot keep standard input in", spoolDirectory);
        return StreamStatus::Failed;
    }
    bool readErr = false;
    bool writeErr = false;
    StreamStatus status = copyAll(STDIN_FILENO, fd, readErr, writeErr);
    if (status == StreamStatus::Failed) {
        failure_ = readErr ? describe("cannot read", "standard input")
                           : describe("cannot keep standard input in", spool_);
    }
    // A delayed write error can surface at close. It only turns Ok into Failed, so an earlier
    // failure keeps its own explanation and a stop stays a stop.
    if (::close(fd) != 0 && status == StreamStatus::Ok) {
        failure_ = describe("cannot keep standard input in", spool_);
        status = StreamStatus::Failed;
    }
    if (status == StreamStatus::Ok) path_ = spool_;
    return status;
}

StdoutResult::~StdoutResult() {
    if (!path_.empty()) platform::removeFile(path_);
}

StreamStatus StdoutResult::prepare(const std::string& directory) {
    const int fd = createTemporary(directory, "result", path_);
    if (fd < 0) {
        failure_ = describe("cannot create a temporary result in", directory);
        return StreamStatus::Failed;
    }
    ::close(fd);
    return StreamStatus::Ok;
}

StreamStatus StdoutResult::copyToStdout() {
    // Opened by name rather than through a descriptor kept from prepare(), so it reads whatever
    // file stands there after the run, even one renamed into place.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure_ = describe("cannot read", path_);
        return StreamStatus::Failed;
    }
    bool readErr = false;
    bool writeErr = false;
    const StreamStatus status = copyAll(fd, STDOUT_FILENO, readErr, writeErr);
    if (status == StreamStatus::Failed) {
        failure_ =
            readErr ? describe("cannot read", path_) : describe("cannot write", "standard output");
    }
    ::close(fd);
    return status;
}

}  // namespace ravmo::cli
