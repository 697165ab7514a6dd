#pragma once
// "-" as SOURCE or RESULT of the file and split runs. Their engines open a regular file by
// path (they need its size up front: the split chooses its number of pieces from it), so a
// piped standard input is first kept in a spool file, and a result for standard output is
// written to a temporary file and then copied out.
#include <string>

namespace ravmo::cli {

enum class StreamStatus { Ok, Failed, Stopped };

// Standard input as a file the engines can open. When stdin is a regular file read from its
// start, that file itself; otherwise a spool file in the given directory, removed again when
// this object goes.
class StdinSource {
public:
    StdinSource() = default;
    ~StdinSource();
    StdinSource(const StdinSource&) = delete;
    StdinSource& operator=(const StdinSource&) = delete;

    StreamStatus prepare(const std::string& spoolDirectory);
    const std::string& path() const { return path_; }
    // What went wrong, for the message, after Failed.
    const std::string& failure() const { return failure_; }

private:
    std::string path_;
    std::string spool_;
    std::string failure_;
};

// A temporary result file that is copied to standard output once the run has succeeded,
// removed when this object goes.
class StdoutResult {
public:
    StdoutResult() = default;
    ~StdoutResult();
    StdoutResult(const StdoutResult&) = delete;
    StdoutResult& operator=(const StdoutResult&) = delete;

    StreamStatus prepare(const std::string& directory);
    const std::string& path() const { return path_; }
    const std::string& failure() const { return failure_; }
    // Copies the finished result to stdout.
    StreamStatus copyToStdout();

private:
    std::string path_;
    std::string failure_;
};

// $TMPDIR, or /tmp.
std::string temporaryDirectory();

}  // namespace ravmo::cli
