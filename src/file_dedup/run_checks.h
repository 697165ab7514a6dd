#pragma once
// The checks both file pages make before a run, in their order, and the result-file creation.
#include <string>

#include "file_dedup/run_messages.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text.h"

namespace ravmo {

// Turns the escapes of a separator list ("\r\n", "\t", ...) into characters.
Text decodeSeparatorEscapes(TextView text);

// Source missing or empty path -> SourceMissing; empty separator -> NoSeparator; empty result
// path -> NoResultPath; the same file (same text, or same device and inode) -> SameFile.
// Returns Done when every check passed. Nothing is created or touched.
RunMessage checkRunPaths(const std::string& sourcePath, TextView separator,
                         const std::string& resultPath);

// Creates (truncates) the result file after the checks passed. ResultOpenFailed on failure.
RunMessage createResultFile(const std::string& resultPath, platform::RuntimeFile& file);

}  // namespace ravmo
