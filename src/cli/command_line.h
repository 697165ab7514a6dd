#pragma once
// Parsing of the ravmo-dedup command line.
#include <cstdint>
#include <string>

#include "platform/runtime/text.h"

namespace ravmo::cli {

enum class Command { None, Help, Version, Text, File, Split };

struct CommandLine {
    Command command = Command::None;

    // text: empty or "-" reads stdin; empty output writes stdout.
    std::string input;
    std::string output;
    std::int32_t order = 0;  // an OutputOrder value (all commands)

    // file, split
    std::string sourcePath;
    std::string resultPath;
    Encoding sourceEncoding = Encoding::Utf8;
    std::int32_t saveEncodingCode = 1;  // 0 UTF-16, 1 UTF-8, 2 GBK
    Text separator = u"\r\n";           // decoded
    std::int32_t selection = 0;         // a LineSelection value
    std::string excludePath;            // empty: none

    // split
    std::string splitDirectory;
    std::uint64_t memoryBudget = 0;

    bool showCounts = false;
    bool caseSensitive = false;
    bool quiet = false;  // no progress, no summary; errors still go to stderr
};

// Parses argv[1..] with getopt_long. False with `error` set for a usage error.
bool parseCommandLine(int argc, char** argv, CommandLine& out, std::string& error);

// "512M", "2G", "1048576", "64k", "1GiB": a byte count with an optional binary unit.
bool parseSize(const std::string& text, std::uint64_t& out);

// The short synopsis (usage errors) and the full help text.
const char* usageText();
const char* helpText();

}  // namespace ravmo::cli
