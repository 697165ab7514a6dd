/*
 * Turns the program's arguments into a CommandLine or one error message, and holds the usage and
 * help texts. parseCommandLine takes the command from the first argument, hands the rest to
 * parseOptions and checks the number of positional arguments last. parseOptions loops over
 * getopt_long, refuses options that do not fit the command and gives values to small parsers that
 * return false for what they do not know. getopt keeps its state in globals, so two parses must
 * not run at the same time.
 */
#include "cli/command_line.h"

#include <getopt.h>

#include <cctype>
#include <limits>
#include <string_view>
#include <vector>

#include "file_dedup/run_checks.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/split_engine.h"
#include "support/output_options.h"
#include "text_dedup/text_engine.h"

namespace ravmo::cli {
namespace {

// toupper is undefined for negative values and plain char may be signed, hence the cast to
// unsigned char first.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The encoding lists' names, in any letter case, with or without the hyphen.
bool parseEncoding(std::string_view name, Encoding& out) {
    // Compared in upper case, so "utf8" and "Utf-8" both match. UTF-16 stands for little endian:
    // "UTF-16LE" is accepted and "UTF-16BE" refused. On false `out` keeps its value.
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

// The code is chosen by name and not cast from the enum, so reordering Encoding cannot change it.
// A value outside the enum gets 1, the code of UTF-8.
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

// Unlike encoding names, these have to be typed in lower case. "table" and "unordered" mean the
// same order, and an unknown name leaves `out` as it was.
bool parseOrder(std::string_view name, std::int32_t& out) {
    if (name == "table" || name == "unordered") {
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

bool parseSelection(std::string_view name, std::int32_t& out) {
    if (name == "repeated") {
        out = static_cast<std::int32_t>(LineSelection::Repeated);
    } else if (name == "once") {
        out = static_cast<std::int32_t>(LineSelection::Once);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Reads digits, then an optional unit in powers of 1024: "512M", "512MB" and "512MiB" all give 512
// * 2^20 = 536870912. Text without leading digits, such as "-5" or "M", is refused, and so is
// "1.5G", whose unit would be ".5G". `out` is written only on success.
bool parseSize(const std::string& text, std::uint64_t& out) {
    std::size_t i = 0;
    std::uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, since the result would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and
        // passes, while a 6 lowers the limit by one and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    std::string unit = upper(std::string_view(text).substr(i));
    // Cutting the last two letters turns "MIB" into "M"; the other branch does the same for "MB".
    // A lone "B" has one letter, is left alone and means bytes.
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
    // The shift must not push bits out at the top: for T the limit is 2^24 - 1, so 16777215T
    // passes and 16777216T is refused.
    if (shift != 0 && value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
    out = value << shift;
    return true;
}

namespace {

// Values of the long options without a short form; above every character.
enum LongOnly : int {
    // getopt_long returns these in the same int as the short letters and its own '?' and ':', so
    // they start beyond the range of a char.
    kCounts = 256,
    kCaseSensitive,
    kOrder,
    kEncoding,
    kSaveEncoding,
    kSeparator,
    kSplitDir,
    kMemoryBudget,
    kOnly,
    kExclude,
};

// The flag pointers are null, so getopt_long returns the last column. The row of zeros ends the
// table for getopt_long and for the loops below. A new option also needs a case in parseOptions,
// an entry in appliesTo unless every command takes it, and its help text.
constexpr option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"quiet", no_argument, nullptr, 'q'},
    {"output", required_argument, nullptr, 'o'},
    {"order", required_argument, nullptr, kOrder},
    {"counts", no_argument, nullptr, kCounts},
    {"case-sensitive", no_argument, nullptr, kCaseSensitive},
    {"encoding", required_argument, nullptr, kEncoding},
    {"save-encoding", required_argument, nullptr, kSaveEncoding},
    {"separator", required_argument, nullptr, kSeparator},
    {"split-dir", required_argument, nullptr, kSplitDir},
    {"memory-budget", required_argument, nullptr, kMemoryBudget},
    {"only", required_argument, nullptr, kOnly},
    {"exclude", required_argument, nullptr, kExclude},
    {nullptr, 0, nullptr, 0},
};
// Leading ':': a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = ":hVqo:";

// "--name" of an option value, "-c" for one with a short form.
std::string optionName(int value) {
    // Each letter in kShortOptions has a long name in this table too, so 'q' comes out as
    // "--quiet" and the return after the loop is a fallback.
    for (const option* o = kOptions; o->name != nullptr; ++o) {
        if (o->val == value) return std::string("--") + o->name;
    }
    return std::string("-") + static_cast<char>(value);
}

// The option as typed: "--name" without its "=value", or "-c".
std::string typedOption(const char* arg, int shortChar) {
    std::string_view a = arg != nullptr ? arg : "";
    // "--order=foo" is reported as "--order"; without a '=' find gives npos and substr keeps the
    // whole name.
    if (a.starts_with("--")) return std::string(a.substr(0, a.find('=')));
    return std::string("-") + static_cast<char>(shortChar);
}

// getopt_long accepts a shortened name as long as one option alone begins with it. Counting the
// candidates explains a refusal: "--s" fits save-encoding, separator and split-dir, so it is
// ambiguous.
bool isAmbiguous(std::string_view typed) {
    if (!typed.starts_with("--")) return false;
    const std::string_view prefix = typed.substr(2);
    int matches = 0;
    for (const option* o = kOptions; o->name != nullptr; ++o) {
        if (std::string_view(o->name).starts_with(prefix)) ++matches;
    }
    return matches > 1;
}

// Which commands an option applies to; help, version and quiet apply everywhere.
bool appliesTo(int value, Command command) {
    // File and split take their result as the second positional argument, so -o is for text alone.
    // A value not listed passes for every command, so an option of limited use has to be entered
    // here.
    switch (value) {
        case 'o':
            return command == Command::Text;
        case kEncoding:
        case kSaveEncoding:
        case kSeparator:
        case kOnly:
        case kExclude:
            return command != Command::Text;
        case kSplitDir:
        case kMemoryBudget:
            return command == Command::Split;
        default:
            return true;
    }
}

const char* commandName(Command command) {
    switch (command) {
        case Command::Text:
            return "text";
        case Command::File:
            return "file";
        case Command::Split:
            return "split";
        default:
            return "";
    }
}

// getopt_long over args[0..count), args[0] standing for the program or the command. Fills
// `out` from the options and `positional` with the other arguments in order. Without a
// command (`hasCommand` false) only --help and --version are accepted.
bool parseOptions(int count, char** args, bool hasCommand, CommandLine& out,
                  std::vector<std::string>& positional, std::string& error) {
    opterr = 0;  // our own messages
    optind = 0;  // a full restart of getopt's state: the parser may run more than once
    for (;;) {
        // In glibc, options may stand before or after the other arguments: getopt_long moves the
        // others to the end, reordering `args` itself, and returns -1 when no option is left.
        const int c = getopt_long(count, args, kShortOptions, kOptions, nullptr);
        if (c == -1) break;
        if (c == '?') {
            const std::string typed = typedOption(args[optind - 1], optopt);
            // optopt tells the cases apart. It is 0 for a long name that is unknown or ambiguous,
            // while for a flag given a value, as in "--counts=3", it holds that flag's own value,
            // here 256.
            if (optopt != 0 && typed.starts_with("--")) {
                error = "option " + typed + " takes no value";
            } else if (optopt == 0 && isAmbiguous(typed)) {
                error = "option '" + typed + "' is ambiguous";
            } else {
                error = "unknown option '" + typed + "'";
            }
            return false;
        }
        if (c == ':') {
            error = "option " + typedOption(args[optind - 1], optopt) + " needs a value";
            return false;
        }
        // Help and version end the parse at once: arguments after them go unchecked, while an
        // error before them is still reported.
        if (c == 'h') {
            out.command = Command::Help;
            return true;
        }
        if (c == 'V') {
            out.command = Command::Version;
            return true;
        }
        if (!hasCommand) {
            error = "option " + optionName(c) + " goes after the command";
            return false;
        }
        if (!appliesTo(c, out.command)) {
            error =
                "option " + optionName(c) + " does not apply to '" + commandName(out.command) + "'";
            return false;
        }
        // optarg is null for options without a value, and a std::string must not be built from a
        // null pointer.
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
            case 'q':
                out.quiet = true;
                break;
            case kCounts:
                out.showCounts = true;
                break;
            case kCaseSensitive:
                out.caseSensitive = true;
                break;
            case 'o':
                out.output = value;
                break;
            case kOrder:
                if (!parseOrder(value, out.order)) {
                    error = "unknown order '" + value + "' (table, input, count or text)";
                    return false;
                }
                break;
            case kOnly:
                if (!parseSelection(value, out.selection)) {
                    error = "unknown selection '" + value + "' for --only (repeated or once)";
                    return false;
                }
                break;
            case kExclude:
                if (value.empty()) {
                    error = "option --exclude needs a file";
                    return false;
                }
                out.excludePath = value;
                break;
            case kEncoding:
            case kSaveEncoding: {
                Encoding enc;
                if (!parseEncoding(value, enc)) {
                    error = "unknown encoding '" + value + "' (UTF-8, GBK or UTF-16)";
                    return false;
                }
                if (c == kEncoding) {
                    out.sourceEncoding = enc;
                } else {
                    out.saveEncodingCode = saveCodeOf(enc);
                }
                break;
            }
            case kSeparator:
                // The exact words auto and eol choose a mode; anything else, "AUTO" included, is
                // taken as the separator itself and has its escapes decoded.
                if (value == "auto") {
                    out.separatorChoice = SeparatorChoice::Auto;
                } else if (value == "eol") {
                    out.separatorChoice = SeparatorChoice::EveryLineEnd;
                } else {
                    out.separatorChoice = SeparatorChoice::Given;
                    out.separator = decodeSeparatorEscapes(platform::fromUtf8(value));
                }
                break;
            case kSplitDir:
                if (value.empty()) {
                    error = "option --split-dir needs a directory";
                    return false;
                }
                out.splitDirectory = value;
                break;
            case kMemoryBudget:
                if (!parseSize(value, out.memoryBudget)) {
                    error = "bad size '" + value + "' (for example 512M, 2G or 1048576)";
                    return false;
                }
                // parseSize has already stored the number, so the limit is tested on the stored
                // value: "4" means four bytes and fails, "4G" gives 4294967296 and passes.
                if (out.memoryBudget < kMinMemoryBudget) {
                    error = "memory budget '" + value +
                            "' is below the minimum of 1M (1 MiB); a number without a unit "
                            "counts bytes, so write 4G for four gigabytes";
                    return false;
                }
                break;
            // Reached only by an option that has a row in kOptions but no case above.
            default:
                error = "unknown option";
                return false;
        }
    }
    // The positional arguments now stand behind the options, so they run from optind to the end in
    // the order typed.
    for (int k = optind; k < count; ++k) positional.emplace_back(args[k]);
    return true;
}

}  // namespace

// On false `error` holds the message and `out` may be partly filled, so it must not be used. The
// fresh CommandLine keeps settings of an earlier call from leaking in.
bool parseCommandLine(int argc, char** argv, CommandLine& out, std::string& error) {
    out = CommandLine{};
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    const std::string_view first = argv[1];
    std::vector<std::string> positional;
    // A lone "-" is no option and goes on to be refused as an unknown command. Without a command,
    // parseOptions succeeds only for help, version or no option at all, as with "--", and the last
    // of these still ends in the error below.
    if (first.size() > 1 && first[0] == '-') {
        if (!parseOptions(argc, argv, false, out, positional, error)) return false;
        if (out.command == Command::Help || out.command == Command::Version) return true;
        error = "no command given";
        return false;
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
    // The command stands where getopt expects the program's name.
    if (!parseOptions(argc - 1, argv + 1, true, out, positional, error)) return false;
    // Tested before the positional arguments are counted, so "file --help" works without SOURCE
    // and RESULT.
    if (out.command == Command::Help || out.command == Command::Version) return true;

    if (out.command == Command::Text) {
        if (positional.size() > 1) {
            error = "text takes at most one input";
            return false;
        }
        if (!positional.empty()) out.input = positional[0];
        // A "-" becomes the empty string, so it means the same as leaving INPUT out.
        if (out.input == "-") out.input.clear();
    } else {
        // Neither path has a default, so both have to be given; a "-" is passed on as typed.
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
           "  ravmo-dedup text  [INPUT|-] [-o OUTPUT] [--order table|input|count|text]\n"
           "                    [--counts] [--case-sensitive] [-q]\n"
           "  ravmo-dedup file  SOURCE|- RESULT|- [--encoding UTF-8|GBK|UTF-16]\n"
           "                    [--save-encoding UTF-8|GBK|UTF-16]\n"
           "                    [--separator auto|eol|SEP] [--order table|input|count|text]\n"
           "                    [--only repeated|once] [--exclude FILE] [--counts]\n"
           "                    [--case-sensitive] [-q]\n"
           "  ravmo-dedup split SOURCE|- RESULT|- [the file options] [--split-dir DIR]\n"
           "                    [--memory-budget SIZE]\n"
           "  ravmo-dedup --help | --version\n";
}

// One string literal, valid for the whole run and not to be freed. Its names, defaults and limits
// are plain text, not taken from the code, so a change to kOptions, the parsers or
// kMinMemoryBudget has to be repeated here and, for the syntax, in usageText.
const char* helpText() {
    return "ravmo-dedup removes repeated lines.\n"
           "\n"
           "  text   de-duplicates UTF-8 text from INPUT (stdin when absent or '-') into OUTPUT\n"
           "         (stdout when absent or '-'). Lines end at every CR and every LF, are\n"
           "         trimmed of blanks and control characters, and empty lines are dropped.\n"
           "         Every result line ends with CR LF.\n"
           "  file   de-duplicates SOURCE in memory and writes the distinct lines to RESULT.\n"
           "  split  the same for files larger than memory: the lines are first spread over\n"
           "         piece files, each piece is then de-duplicated by itself. A file whose\n"
           "         count fits the memory budget is counted whole, with the same result.\n"
           "\n"
           "For file and split, '-' as SOURCE reads stdin and '-' as RESULT writes stdout.\n"
           "A piped stdin is first kept in a file (file: in $TMPDIR or /tmp; split: in the\n"
           "split directory), and the result for stdout is written out once complete.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE       text: write the result to FILE instead of stdout\n"
           "  --order ORDER           table (the table order, the default; also 'unordered'),\n"
           "                          input (each line where it first appears), count (most\n"
           "                          frequent first, ties in input order) or text (by UTF-16\n"
           "                          code units)\n"
           "  --only WHICH            file, split: only the lines that occur more than once\n"
           "                          (repeated; one record each) or exactly once (once)\n"
           "  --exclude FILE          file, split: leave out the lines that also occur in FILE,\n"
           "                          read with the same encoding, separator and case rule\n"
           "  --counts                append '=' and the number of occurrences to every line\n"
           "  --case-sensitive        compare exactly (default: ASCII letters ignore case)\n"
           "  --encoding ENC          encoding of SOURCE: UTF-8 (default), GBK or UTF-16\n"
           "  --save-encoding ENC     encoding of RESULT: UTF-8 (default), GBK or UTF-16; lines\n"
           "                          it cannot hold as they are (invalid bytes, characters\n"
           "                          GBK lacks) count as what they become, so lines made\n"
           "                          alike are one record, and stderr tells how many changed\n"
           "  --separator SEP         line separator of SOURCE: auto (the default: the first\n"
           "                          line end of SOURCE, CR LF, LF or CR, ends its lines and\n"
           "                          the records; CR LF when it has none), eol (lines end at\n"
           "                          every CR LF, LF and CR; records end with the first one)\n"
           "                          or the separator itself, with the escapes \\r \\n \\t\n"
           "                          (file ends its records with CR LF, split with SEP)\n"
           "  --split-dir DIR         split: directory for the piece files (default: 拆分目录\n"
           "                          beside the program, or ~/.cache/ravmo/拆分目录 when\n"
           "                          the program's directory is not writable)\n"
           "  --memory-budget SIZE    split: memory for counting, such as 512M or 2G, at least\n"
           "                          1M (default: half of the physical memory); a source\n"
           "                          that needs more goes through piece files, and a piece\n"
           "                          that needs more is split again\n"
           "  -q, --quiet             no progress and no summary; errors are still shown\n"
           "  -h, --help              show this help\n"
           "  -V, --version           show the version\n"
           "\n"
           "The summary goes to stderr. Exit status: 0 done, 1 failed, 2 usage error,\n"
           "128 + the signal when interrupted (130 for Ctrl-C; the incomplete result is\n"
           "removed).\n";
}

}  // namespace ravmo::cli
