// The in-memory and the split engine on the same source give the same records with the same
// counts and the same totals, whatever the memory budget (small budgets force pieces to be
// split again), the separator, the encodings and the case mode. The split run leaves no
// piece file behind.
//
// Input: options, then lines built from a small alphabet (ASCII letters in both cases, é/É,
// a CJK character, "=", a zero unit, an invalid byte, sometimes a wide unit).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "file_dedup/file_engine.h"
#include "fuzz_support.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text_codec.h"
#include "split_dedup/split_engine.h"
#include "support/hash_table_array.h"

namespace {

using ravmo::Encoding;
using ravmo::Text;
using ravmo::TextView;

// One scratch directory per process, removed at exit. Never destroyed, so the exit
// handler can still use it.
const std::string& workDir() {
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravmo-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ravmo::fuzz::fail("mkdtemp", __FILE__, __LINE__);
        auto* path = new std::string(pattern + "/");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workDir(), ignored);
        });
        return path;
    }();
    return *dir;
}

std::string readAll(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

void writeAll(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
}

// Records "line=count" cut at `terminator`; a line written twice maps to -1.
std::map<Text, std::int64_t> records(const Text& text, TextView terminator, std::size_t& n) {
    std::map<Text, std::int64_t> out;
    std::size_t start = 0;
    n = 0;
    while (start < text.size()) {
        std::size_t hit = text.find(terminator, start);
        FUZZ_CHECK(hit != Text::npos);  // every record is terminated
        const Text record = text.substr(start, hit - start);
        start = hit + terminator.size();
        const std::size_t eq = record.rfind(u'=');
        FUZZ_CHECK(eq != Text::npos);
        std::int64_t count = 0;
        for (std::size_t i = eq + 1; i < record.size(); ++i) {
            FUZZ_CHECK(record[i] >= u'0' && record[i] <= u'9');
            count = count * 10 + (record[i] - u'0');
        }
        auto [it, fresh] = out.emplace(record.substr(0, eq), count);
        if (!fresh) it->second = -1;
        ++n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rt = ravmo::platform;
    ravmo::fuzz::Input in(data, size);
    static const Text kSeparators[] = {u"\n", u"\r\n", u",", u"ab", u"\t", u"中"};
    const Text separator = kSeparators[in.below(std::size(kSeparators))];
    const Encoding enc = static_cast<Encoding>(in.below(3));
    const std::int32_t saveCode = static_cast<std::int32_t>(in.below(3));
    const std::int32_t caseSensitive = in.flag() ? 1 : 0;
    const std::uint8_t budgetByte = in.byte();
    // 0: no piece is split again. Otherwise a few KiB, so that pieces of a few hundred bytes
    // are split again (each sub-piece costs a read buffer: not too many of them).
    const std::uint64_t budget = budgetByte < 64 ? 0 : 512 + std::uint64_t{budgetByte} * 16;
    const bool finalSeparator = in.flag();

    static constexpr char16_t kUnits[] = {u'a',      u'A',      u'b', u'B',  u'\u00E9',
                                          u'\u00C9', u'\u4E2D', u'=', u'\0', char16_t{0xDC81},
                                          u' ',      u'x'};
    Text text;
    while (in.left() > 0 && text.size() < 6000) {
        const std::uint8_t b = in.byte();
        if (b % 4 == 0) {
            text += separator;
        } else if (b >= 0xF8) {
            const char16_t u = static_cast<char16_t>(in.unit());
            // Line breaks and escapes of other encodings would make records ambiguous.
            if (u != u'\r' && u != u'\n' && !(u >= 0xD800 && u <= 0xDFFF)) text += u;
        } else {
            text += kUnits[(b >> 2) % std::size(kUnits)];
        }
    }
    if (finalSeparator) text += separator;
    const std::string& dir = workDir();
    const std::string source = dir + "source.txt";
    writeAll(source, rt::encode(text, enc, enc));

    ravmo::NullHost host;
    ravmo::FileRunRequest fileRequest;
    fileRequest.sourcePath = source;
    fileRequest.resultPath = dir + "file-result.txt";
    fileRequest.separator = separator;
    fileRequest.sourceEncoding = enc;
    fileRequest.caseSensitive = caseSensitive;
    fileRequest.outputOptions = [saveCode] { return ravmo::OutputOptions{true, saveCode}; };
    rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu table;
    const ravmo::RunSummary inMemory = ravmo::runFileDedup(fileRequest, table, host);
    FUZZ_CHECK(inMemory.message == ravmo::RunMessage::Done);

    ravmo::SplitRunRequest splitRequest;
    splitRequest.sourcePath = source;
    splitRequest.resultPath = dir + "split-result.txt";
    splitRequest.separator = separator;
    splitRequest.sourceEncoding = enc;
    splitRequest.caseSensitive = caseSensitive;
    splitRequest.output = {true, saveCode};
    splitRequest.output.recordEnd = separator;
    splitRequest.splitDirectory = dir + "pieces/";
    splitRequest.memoryBudget = budget;
    const ravmo::RunSummary split = ravmo::runSplitDedup(splitRequest, host);

    Encoding saveEnc;
    FUZZ_CHECK(rt::encodingFromSaveCode(saveCode, saveEnc));
    if (text.empty()) {
        // An empty source is one empty line to the file engine and a failed split.
        FUZZ_CHECK(split.message == ravmo::RunMessage::SplitFailed);
        FUZZ_CHECK(inMemory.totalLines == 1 && inMemory.remainingLines == 0);
        FUZZ_CHECK(readAll(splitRequest.resultPath).empty());
    } else {
        FUZZ_CHECK(split.message == ravmo::RunMessage::Done);
        FUZZ_CHECK(split.totalLines == inMemory.totalLines);
        FUZZ_CHECK(split.remainingLines == inMemory.remainingLines);
        std::size_t fileCount = 0, splitCount = 0;
        const auto fromFile =
            records(rt::decode(readAll(fileRequest.resultPath), saveEnc), u"\r\n", fileCount);
        const auto fromSplit =
            records(rt::decode(readAll(splitRequest.resultPath), saveEnc), separator, splitCount);
        FUZZ_CHECK(fileCount == static_cast<std::size_t>(inMemory.remainingLines));
        FUZZ_CHECK(splitCount == fileCount);
        FUZZ_CHECK(fromSplit == fromFile);
    }
    FUZZ_CHECK(rt::listFiles(splitRequest.splitDirectory).empty());
    return 0;
}
