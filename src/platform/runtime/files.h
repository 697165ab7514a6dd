#pragma once
// File services the engines rely on. Paths are native byte strings (UTF-8 on Linux).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/text.h"

namespace ravmo::platform {

inline constexpr std::size_t kReadBlockSize = 10'485'760;

// Holds at most one open file. Move-only; closes on destruction.
class RuntimeFile {
public:
    RuntimeFile() = default;
    ~RuntimeFile();
    RuntimeFile(RuntimeFile&& other) noexcept;
    RuntimeFile& operator=(RuntimeFile&& other) noexcept;
    RuntimeFile(const RuntimeFile&) = delete;
    RuntimeFile& operator=(const RuntimeFile&) = delete;

    // Existing regular files only (a directory is refused). True when open.
    bool openForReading(const std::string& path);
    // Created anew (truncated), write access. Failure leaves nothing open.
    bool createForWriting(const std::string& path);
    // Opens an existing file (or creates it) for appending at its end.
    bool openForAppend(const std::string& path);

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
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A file or directory of that name exists. One trailing '/' is ignored.
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
// Creates a directory and its missing parents; an existing directory counts as success.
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

// Test seam for fault injection. Affects RuntimeFile::write / read on files whose path
// contains `pathPart` (every file when empty).
namespace fault {
// Writes fail (as on a full disk) once `bytes` more bytes have been written.
void failWritesAfter(std::int64_t bytes, std::string pathPart = {});
// Reads fail (as on an I/O error) once `bytes` more bytes have been read.
void failReadsAfter(std::int64_t bytes, std::string pathPart = {});
void clear();
}  // namespace fault

}  // namespace ravmo::platform
