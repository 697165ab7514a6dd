#pragma once
// File services the engines rely on. Paths are native byte strings (UTF-8 on Linux).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/text.h"

namespace ravmo::platform {

inline constexpr std::size_t kReadBlockSize = 10'485'760;

// The system calls an open file's bytes go through. Real files use the system's own; tests
// hand the engines a device that fails the way a disk can (full after so many bytes, a read
// error part-way, short reads and writes, a close that reports a delayed write error).
// Each call behaves like its system call: a count of bytes, or -1 with errno set.
class FileDevice {
public:
    virtual ~FileDevice() = default;
    virtual std::int64_t read(int fd, char* dst, std::size_t maxBytes);
    virtual std::int64_t write(int fd, const char* src, std::size_t size);
    virtual int close(int fd);
};

// What the engines open a file for.
enum class FileUse { Source, Exclude, Result, PieceWrite, PieceRead };

// Chooses the device of every file an engine opens. A run without one (a null pointer in its
// request) uses the system's files throughout.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    // The device for the file at `path`, just opened for `use`; null: the system's.
    virtual std::shared_ptr<FileDevice> deviceFor(const std::string& path, FileUse use) = 0;
};

// Holds at most one open file. Move-only; closes on destruction.
class RuntimeFile {
public:
    RuntimeFile() = default;
    ~RuntimeFile();
    RuntimeFile(RuntimeFile&& other) noexcept;
    RuntimeFile& operator=(RuntimeFile&& other) noexcept;
    RuntimeFile(const RuntimeFile&) = delete;
    RuntimeFile& operator=(const RuntimeFile&) = delete;

    // Existing regular files only (a directory is refused). True when open. With
    // `followLinks` false a symbolic link is refused too.
    bool openForReading(const std::string& path, bool followLinks = true);
    // Created anew (truncated), write access. Failure leaves nothing open.
    bool createForWriting(const std::string& path);
    // Creates a file that must not exist yet, not even as a symbolic link (O_EXCL|O_NOFOLLOW).
    bool createNew(const std::string& path);
    // Opens an existing file for appending at its end; a symbolic link is refused.
    bool openForAppend(const std::string& path);
    // Takes over an open descriptor; `path` names it for messages.
    void adopt(int fd, std::string path);
    // Lets `opener` (when not null) choose the device of the open file; the file keeps it
    // until it is closed.
    void useDeviceOf(FileOpener* opener, FileUse use);
    // Asked when a write is interrupted or would block (a FIFO nobody reads); true fails the
    // write instead of waiting on.
    void setInterruptCheck(std::function<bool()> check) { interrupted_ = std::move(check); }

    // Reads up to `maxBytes` at the current position into `dst`.
    // Returns the number of bytes read, 0 at the end of the file, -1 on a read error.
    std::int64_t read(char* dst, std::size_t maxBytes);
    // Writes every byte; true when all were written (nothing to write counts as true),
    // false on error (disk full, ...) or when no file is open.
    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Size in bytes, -1 when unknown.
    std::int64_t size() const;
    // Closes the file; false when the close reported an error (a delayed write failure).
    bool close();
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    std::function<bool()> interrupted_;
    std::shared_ptr<FileDevice> device_;  // null: the system calls
};

// A file or directory of that name exists. One trailing '/' is ignored.
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
// Creates a directory and its missing parents (mode 0755 at most); an existing directory counts
// as success.
bool createDirectories(const std::string& path);
// Names (not paths) of the regular files directly in `dir`.
std::vector<std::string> listFiles(const std::string& dir);
bool removeFile(const std::string& path);
// Whether a directory accepts new files (tries to create and remove a probe file).
bool isWritableDirectory(const std::string& dir);
// The directory of the running executable, ending with '/'.
std::string programDirectory();
// 36 upper-case hex digits and hyphens (8-4-4-4-12), from a good random source.
std::string newGuidText();
// Whether two paths name the same file: identical texts, or the same device and inode.
bool sameFile(const std::string& a, const std::string& b);
// Physical memory of the machine in bytes (0 when unknown).
std::uint64_t physicalMemoryBytes();

}  // namespace ravmo::platform
