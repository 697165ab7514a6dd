#pragma once
// Piece files of the split run: buffered appends over a bounded set of open files, streaming
// the lines of a piece back, piece names, and the process limits the split depends on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/files.h"
#include "platform/runtime/text.h"

namespace ravmo::split {

// Total memory the piece buffers of one split may take.
inline constexpr std::size_t kPieceBufferBudget = 64u << 20;
// A piece buffer is never smaller than 5 KiB, so a write to a piece still carries many lines ...
inline constexpr std::size_t kMinPieceBuffer = 5120;
// ... nor larger than this, whatever the budget allows.
inline constexpr std::size_t kMaxPieceBuffer = 4u << 20;

// Buffer size per piece for `pieceCount` pieces within `budget` bytes.
std::size_t pieceBufferSize(std::size_t pieceCount, std::size_t budget = kPieceBufferBudget);

// "8-4-4-4-12 upper-case hex" + ".txt": the only names the clean-up deletes.
bool isPieceFileName(std::string_view name);

// Raises the soft limit of open files to the hard limit (best effort).
void raiseOpenFileLimit();
// How many more files this process can open now, judging by the soft limit and the
// descriptors already open; a few are kept in reserve for the rest of the program.
std::size_t availableFileSlots();

// Appends UTF-16LE code units to a byte buffer.
void appendUtf16le(std::string& out, TextView text);

// N piece files, each with a byte buffer, of which at most `maxOpen` are open at a time
// (least recently written closed first, reopened for append when needed).
class PieceFileSet {
public:
    PieceFileSet() = default;
    ~PieceFileSet();
    PieceFileSet(const PieceFileSet&) = delete;
    PieceFileSet& operator=(const PieceFileSet&) = delete;

    // Chooses the device of every piece file opened from now on (null: the system's).
    void useFiles(platform::FileOpener* files) { files_ = files; }
    // Creates `count` empty files named dir + GUID + ".txt" (dir ends with '/') and appends
    // their paths to `names`. On failure every file created here is removed again.
    bool create(const std::string& dir, std::size_t count, std::size_t maxOpen,
                std::size_t bufferSize, std::vector<std::string>& names);
    // Appends line + separator to piece k; writes when the buffer is full. False on a write
    // or reopen failure.
    bool append(std::size_t k, TextView line, TextView separator);
    // The same for a line given as UTF-8 bytes: the text they decode to (ASCII is widened
    // in place, other text goes through the codec).
    bool appendUtf8(std::size_t k, std::string_view line, TextView separator);
    // Writes every buffer and closes every file. False when a write or close failed.
    bool finish();
    // Removes every file of the set from disk (closing them first).
    void removeFiles();

    std::size_t count() const { return pieces_.size(); }
    std::size_t openCount() const { return openCount_; }
    std::size_t maxOpen() const { return maxOpen_; }
    // Bytes written to piece k so far (buffered bytes included).
    std::uint64_t pieceBytes(std::size_t k) const;
    // Number of times a piece file had to be reopened (for tests of the bounded pool).
    std::uint64_t reopenCount() const { return reopens_; }

private:
    struct Piece {
        platform::RuntimeFile file;
        std::string buffer;
        std::uint64_t bytes = 0;
        std::size_t prev = kNone;  // LRU list of open files, most recent at the head
        std::size_t next = kNone;
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    bool flush(std::size_t k);
    bool writeBytes(std::size_t k, const void* data, std::size_t size);
    bool ensureOpen(std::size_t k);
    bool closeOne(std::size_t k);
    void unlink(std::size_t k);
    void pushFront(std::size_t k);

    std::vector<Piece> pieces_;
    std::vector<std::string> paths_;
    std::size_t maxOpen_ = 1;
    std::size_t bufferSize_ = kMinPieceBuffer;
    std::size_t openCount_ = 0;
    std::size_t head_ = kNone;
    std::size_t tail_ = kNone;
    std::uint64_t reopens_ = 0;
    bool closeFailed_ = false;
    platform::FileOpener* files_ = nullptr;
    std::string scratch_;
    Text decoded_;
};

enum class StreamStatus { Ok, ReadFailed, Stopped };

// Reads a piece file (UTF-16LE, each line followed by the separator) block by block and hands
// every line to `onLine`, the part after the last separator too when it is not empty.
// A U+FEFF stays text wherever it is: the source's signature never reaches a piece.
// The view is valid only during the call; return false to stop. `files` chooses the piece's
// device (null: the system's).
StreamStatus streamPieceLines(const std::string& path, TextView separator,
                              platform::FileOpener* files,
                              const std::function<bool(TextView line)>& onLine);
// The same lines, handed out several thousand at a time (all valid during the call), so the
// counting can look ahead.
StreamStatus streamPieceLineBatches(
    const std::string& path, TextView separator, platform::FileOpener* files,
    const std::function<bool(const TextView* lines, std::size_t count)>& onLines);
// Both with the system's files.
inline StreamStatus streamPieceLines(const std::string& path, TextView separator,
                                     const std::function<bool(TextView line)>& onLine) {
    return streamPieceLines(path, separator, nullptr, onLine);
}
inline StreamStatus streamPieceLineBatches(
    const std::string& path, TextView separator,
    const std::function<bool(const TextView* lines, std::size_t count)>& onLines) {
    return streamPieceLineBatches(path, separator, nullptr, onLines);
}

// Whether a split directory keeps other users' hands off the pieces: not writable by others
// unless it has the sticky bit (there, only the owner of an entry may rename or remove it).
bool isSafeSplitDirectory(const std::string& dir);

// The directory of one run's pieces inside the split directory: "ravmo-run-<GUID>", mode 0700,
// locked while the run lives. Only such directories and the piece files in them are ever
// deleted, so a user's file in the split directory is never touched whatever its name.
class RunDirectory {
public:
    RunDirectory() = default;
    ~RunDirectory();
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    // Creates and locks a fresh run directory in `splitDirectory` (ending with '/').
    bool create(const std::string& splitDirectory);
    // Its path, ending with '/'; empty before create.
    const std::string& path() const { return path_; }
    // Removes the piece files left in it and the directory itself, and lets it go.
    void remove();

private:
    int fd_ = -1;
    std::string path_;
};

// The prefix of run directory names.
inline constexpr std::string_view kRunDirectoryPrefix = "ravmo-run-";

// Removes the run directories in `splitDirectory` that no live run holds (left by a killed
// run): the piece files in them, then the directories. Other files, other directories and
// the paths in `keep` are never touched. False when something could not be deleted.
bool deleteStaleRunDirectories(const std::string& splitDirectory,
                               const std::vector<std::string>& keep);

}  // namespace ravmo::split
