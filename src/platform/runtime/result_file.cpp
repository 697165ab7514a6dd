#include "platform/runtime/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <thread>

namespace ravmo::platform {

namespace {

constexpr int kMaxLinks = 40;

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A FIFO opened for writing fails with ENXIO while nobody reads it: try again now and then
// until a reader comes or the run is stopped.
int openInPlace(const std::string& path, const std::function<bool()>& stopRequested,
                bool& stopped) {
    stopped = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENXIO && errno != EINTR) return -1;
        if (stopRequested && stopRequested()) {
            stopped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::string followLinks(const std::string& path) {
    std::string p = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0) return p;
        target.resize(static_cast<std::size_t>(n));
        p = (!target.empty() && target[0] == '/') ? target : directoryOf(p) + "/" + target;
    }
    return p;
}

ResultFile::~ResultFile() {
    abandon();
}

ResultFile::OpenStatus ResultFile::open(const std::string& path,
                                        std::function<bool()> stopRequested, FileOpener* files) {
    abandon();
    if (path.empty()) return OpenStatus::Failed;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return OpenStatus::Failed;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: written where it is, never replaced nor removed.
        bool stopped = false;
        const int fd = openInPlace(path, stopRequested, stopped);
        if (fd < 0) return stopped ? OpenStatus::Stopped : OpenStatus::Failed;
        file_.adopt(fd, path);
        file_.useDeviceOf(files, FileUse::Result);
        file_.setInterruptCheck(std::move(stopRequested));
        inPlace_ = true;
        return OpenStatus::Ok;
    }

    // An existing result that may not be written to stays refused, as truncating it would be.
    if (exists && ::access(path.c_str(), W_OK) != 0) return OpenStatus::Failed;
    // Through links to the file they name, so that the link stays a link.
    target_ = followLinks(path);
    const std::string dir = directoryOf(target_);
    // A name no user file has: hidden, the result's name, this program's mark, random.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name =
            dir + "/." + baseNameOf(target_) + ".ravmo-" + newGuidText().substr(0, 13) + ".tmp";
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            target_.clear();
            return OpenStatus::Failed;
        }
        if (exists) {
            // The replacement keeps what the user set on the result: its mode and owner.
            ::fchmod(fd, st.st_mode & 0777);
            if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
                if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                    // Not allowed (another owner): the file stays ours, which is all we can do.
                }
            }
        }
        temporary_ = name;
        file_.adopt(fd, name);
        file_.useDeviceOf(files, FileUse::Result);
        return OpenStatus::Ok;
    }
    target_.clear();
    return OpenStatus::Failed;
}

bool ResultFile::commit() {
    if (inPlace_) {
        inPlace_ = false;
        return file_.close();
    }
    if (temporary_.empty()) return false;
    const bool closed = file_.close();
    if (!closed || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        abandon();
        return false;
    }
    temporary_.clear();
    target_.clear();
    return true;
}

void ResultFile::abandon() {
    file_.close();
    inPlace_ = false;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    target_.clear();
}

}  // namespace ravmo::platform
