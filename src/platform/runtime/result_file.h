#pragma once
// The file a run writes its result to. A regular result (or a new one) is written to a
// temporary file in the same directory and renamed over the result only when the run
// succeeds, so a failed or cancelled run leaves an existing result exactly as it was and never
// a half-written one. A result that is not a regular file (a device, a FIFO) is written in
// place and never removed.
#include <functional>
#include <string>

#include "platform/runtime/files.h"

namespace ravmo::platform {

class ResultFile {
public:
    enum class OpenStatus { Ok, Failed, Stopped };

    ResultFile() = default;
    ~ResultFile();  // abandons an uncommitted result
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // `stopRequested` is asked while waiting for a reader to open a FIFO result and while a
    // write to it is blocked; true ends the wait (Stopped) or fails the write. `files` chooses
    // the device of the file written (null: the system's).
    OpenStatus open(const std::string& path, std::function<bool()> stopRequested = {},
                    FileOpener* files = nullptr);
    // The descriptor to write to (valid after a successful open, until commit or abandon).
    RuntimeFile& file() { return file_; }
    // Closes the file and, for a regular result, renames it over the result. False when the
    // close reported a delayed write error or the rename failed; the result is then abandoned.
    bool commit();
    // Closes the file; the temporary file is removed, an in-place result is left alone.
    void abandon();
    // Whether the result is written in place (not a regular file).
    bool inPlace() const { return inPlace_; }
    // The temporary file while one is open (empty otherwise).
    const std::string& temporaryPath() const { return temporary_; }

private:
    RuntimeFile file_;
    std::string target_;     // the regular file the temporary one replaces
    std::string temporary_;  // empty when none is open
    bool inPlace_ = false;
};

// The path a chain of symbolic links ends at (`path` itself when it is no link); the last one
// reached after 40 links.
std::string followLinks(const std::string& path);

}  // namespace ravmo::platform
