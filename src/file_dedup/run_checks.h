#pragma once
// The checks both file pages make before a run, in their order, and the result-file creation.
#include <functional>
#include <string>

#include "file_dedup/run_messages.h"
#include "platform/runtime/files.h"
#include "platform/runtime/result_file.h"
#include "platform/runtime/text.h"

namespace ravmo {

// Turns the escapes of a separator list ("\r\n", "\t", ...) into characters.
Text decodeSeparatorEscapes(TextView text);

// Source missing or empty path -> SourceMissing; empty separator -> NoSeparator; empty result
// path -> NoResultPath; the same file (same text, or same device and inode) -> SameFile.
// Returns Done when every check passed. Nothing is created or touched.
RunMessage checkRunPaths(const std::string& sourcePath, TextView separator,
                         const std::string& resultPath);

// A separator with a character the source encoding has no bytes for would be searched as
// that encoding's replacement ("?" in GBK): SeparatorNotEncodable. Done otherwise.
RunMessage checkSeparatorEncodable(TextView separator, Encoding sourceEncoding);

// Opens the source once to see that it can be read (a regular file, readable): ReadFailed
// otherwise. Runs do this before they touch the result.
RunMessage checkSourceReadable(const std::string& sourcePath);

// Opens the result after the checks passed (see ResultFile). ResultOpenFailed on failure,
// Cancelled when `stopRequested` ended the wait for a FIFO's reader. `files` chooses the
// result's device (null: the system's).
RunMessage createResultFile(const std::string& resultPath, platform::ResultFile& file,
                            std::function<bool()> stopRequested = {},
                            platform::FileOpener* files = nullptr);

}  // namespace ravmo
