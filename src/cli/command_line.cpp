#include "cli/command_line.h"

#include <cctype>
#include <limits>
#include <string_view>
#include <vector>

#include "file_dedup/run_checks.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/split_engine.h"
#include "text_dedup/text_engine.h"

namespace ravmo::cli {
namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The encoding lists' names, in any letter case, with or without the hyphen.
bool parseEncoding(std::string_view name, Encoding& out) {
    const std::string u = upper(name);
    if (u == "UTF-8" || u == "UTF8") {
        out = Encoding::Utf8;
    } else if (u == "GBK" || u == "CP936") {
        out = Encoding::Gbk;
    } else if (u == "UTF-16" || u == "UTF16" || u == "UTF-16LE" || u == "UTF16LE") {
        out = Encoding::Utf16;
    } else {
        return false;
    }
    return true;
}

std::int32_t saveCodeOf(Encoding enc) {
    switch (enc) {
        case Encoding::Utf16:
            return 0;
        case Encoding::Utf8:
            return 1;
        case Encoding::Gbk:
            return 2;
    }
    return 1;
}

bool parseOrder(std::string_view name, std::int32_t& out) {
    if (name == "unordered") {
        out = static_cast<std::int32_t>(OutputOrder::Unordered);
    } else if (name == "input") {
        out = static_cast<std::int32_t>(OutputOrder::InputOrder);
    } else if (name == "count") {
        out = static_cast<std::int32_t>(OutputOrder::ByCount);
    } else if (name == "text") {
        out = static_cast<std::int32_t>(OutputOrder::ByText);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool parseSize(const std::string& text, std::uint64_t& out) {
    std::size_t i = 0;
    std::uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    std::string unit = upper(std::string_view(text).substr(i));
    if (unit.ends_with("IB")) {
        unit.resize(unit.size() - 2);
        if (unit.empty()) return false;  // "iB" alone means nothing
    } else if (unit.size() == 2 && unit[1] == 'B') {
        unit.resize(1);
    }
    unsigned shift = 0;
    if (unit.empty() || unit == "B") {
        shift = 0;
    } else if (unit == "K") {
        shift = 10;
    } else if (unit == "M") {
        shift = 20;
    } else if (unit == "G") {
        shift = 30;
    } else if (unit == "T") {
        shift = 40;
    } else {
        return false;
    }
    if (shift != 0 && value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
    out = value << shift;
    return true;
}

bool parseCommandLine(int argc, char** argv, CommandLine& out, std::string& error) {
    out = CommandLine{};
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        out.command = Command::Help;
        return true;
    }
    if (first == "--version" || first == "-V") {
        out.command = Command::Version;
        return true;
    }
    if (first == "text") {
        out.command = Command::Text;
    } else if (first == "file") {
        out.command = Command::File;
    } else if (first == "split") {
        out.command = Command::Split;
    } else {
        error = "unknown command '" + std::string(first) + "'";
        return false;
    }
    const bool isText = out.command == Command::Text;
    const bool isSplit = out.command == Command::Split;

    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int k = 2; k < argc; ++k) {
        const std::string arg = argv[k];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out.command = Command::Help;
            return true;
        }

        // "--name=value" or "--name value" (and "-o value").
        std::string name = arg;
        std::string value;
        bool hasInlineValue = false;
        if (const std::size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasInlineValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasInlineValue) return true;
            if (k + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++k];
            return true;
        };
        auto flag = [&](bool& target) -> bool {
            if (hasInlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        auto notFor = [&]() {
            error = "option " + name + " does not apply to '" + std::string(first) + "'";
            return false;
        };

        if (name == "--counts") {
            if (!flag(out.showCounts)) return false;
        } else if (name == "--case-sensitive") {
            if (!flag(out.caseSensitive)) return false;
        } else if (name == "-o" || name == "--output") {
            if (!isText) return notFor();
            if (!takeValue()) return false;
            out.output = value;
        } else if (name == "--order") {
            if (!isText) return notFor();
            if (!takeValue()) return false;
            if (!parseOrder(value, out.order)) {
                error = "unknown order '" + value + "' (unordered, input, count or text)";
                return false;
            }
        } else if (name == "--encoding" || name == "--save-encoding") {
            if (isText) return notFor();
            if (!takeValue()) return false;
            Encoding enc;
            if (!parseEncoding(value, enc)) {
                error = "unknown encoding '" + value + "' (UTF-8, GBK or UTF-16)";
                return false;
            }
            if (name == "--encoding") {
                out.sourceEncoding = enc;
            } else {
                out.saveEncodingCode = saveCodeOf(enc);
            }
        } else if (name == "--separator") {
            if (isText) return notFor();
            if (!takeValue()) return false;
            out.separator = decodeSeparatorEscapes(platform::fromUtf8(value));
        } else if (name == "--split-dir") {
            if (!isSplit) return notFor();
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "option --split-dir needs a directory";
                return false;
            }
            out.splitDirectory = value;
        } else if (name == "--memory-budget") {
            if (!isSplit) return notFor();
            if (!takeValue()) return false;
            if (!parseSize(value, out.memoryBudget)) {
                error = "bad size '" + value + "' (for example 512M, 2G or 1048576)";
                return false;
            }
            if (out.memoryBudget < kMinMemoryBudget) {
                error = "memory budget '" + value +
                        "' is below the minimum of 1M (1 MiB); a number without a unit counts "
                        "bytes, so write 4G for four gigabytes";
                return false;
            }
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }

    if (isText) {
        if (positional.size() > 1) {
            error = "text takes at most one input";
            return false;
        }
        if (!positional.empty()) out.input = positional[0];
        if (out.input == "-") out.input.clear();
    } else {
        if (positional.size() != 2) {
            error = std::string(first) + " needs SOURCE and RESULT";
            return false;
        }
        out.sourcePath = positional[0];
        out.resultPath = positional[1];
    }
    return true;
}

const char* usageText() {
    return "Usage:\n"
           "  ravmo-dedup text  [INPUT|-] [-o OUTPUT] [--order unordered|input|count|text]\n"
           "                    [--counts] [--case-sensitive]\n"
           "  ravmo-dedup file  SOURCE RESULT [--encoding UTF-8|GBK|UTF-16]\n"
           "                    [--save-encoding UTF-8|GBK|UTF-16] [--separator SEP]\n"
           "                    [--counts] [--case-sensitive]\n"
           "  ravmo-dedup split SOURCE RESULT [the file options] [--split-dir DIR]\n"
           "                    [--memory-budget SIZE]\n"
           "  ravmo-dedup --help | --version\n";
}

const char* helpText() {
    return "ravmo-dedup removes repeated lines.\n"
           "\n"
           "  text   de-duplicates UTF-8 text from INPUT (stdin when absent or '-') into OUTPUT\n"
           "         (stdout when absent). Lines end at every CR and every LF, are trimmed of\n"
           "         blanks and control characters, and empty lines are dropped. Every result\n"
           "         line ends with CR LF.\n"
           "  file   de-duplicates SOURCE in memory and writes the distinct lines to RESULT.\n"
           "  split  the same for files larger than memory: the lines are first spread over\n"
           "         piece files, each piece is then de-duplicated by itself.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE       text: write the result to FILE instead of stdout\n"
           "  --order ORDER           text: unordered (table order, the default), input (first\n"
           "                          occurrences in input order), count (most frequent first)\n"
           "                          or text (by UTF-16 code units)\n"
           "  --counts                append '=' and the number of occurrences to every line\n"
           "  --case-sensitive        compare exactly (default: ASCII letters ignore case)\n"
           "  --encoding ENC          encoding of SOURCE: UTF-8 (default), GBK or UTF-16\n"
           "  --save-encoding ENC     encoding of RESULT: UTF-8 (default), GBK or UTF-16\n"
           "  --separator SEP         line separator of SOURCE, with the escapes \\r \\n \\t\n"
           "                          (default \\r\\n); split ends its records with it too\n"
           "  --split-dir DIR         split: directory for the piece files\n"
           "                          (default: 拆分目录 beside the program)\n"
           "  --memory-budget SIZE    split: largest piece handled in memory, such as 512M or\n"
           "                          2G, at least 1M (default: half of the physical memory)\n"
           "  -h, --help              show this help\n"
           "  -V, --version           show the version\n"
           "\n"
           "The summary goes to stderr. Exit status: 0 done, 1 failed, 2 usage error,\n"
           "128 + the signal when interrupted, 130 for Ctrl-C (the incomplete result is\n"
           "removed).\n";
}

}  // namespace ravmo::cli
