// Result records and their encoded writing.
#include "file_dedup/result_writer.h"

#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"

namespace ravmo {

bool writeEncodedText(platform::RuntimeFile& file, TextView text, std::int32_t saveEncodingCode,
                      Encoding escapesFrom, std::string& scratch) {
    Encoding target;
    // An unknown code or a closed file fails even for an empty text; the empty-text shortcut comes
    // after both checks.
    if (!platform::encodingFromSaveCode(saveEncodingCode, target)) return false;
    if (!file.isOpen()) return false;
    if (text.empty()) return true;
    // The encoder appends, so bytes left from the previous chunk would be written again.
    scratch.clear();
    platform::encodeAppend(text, target, escapesFrom, scratch);
    return file.write(scratch);
}

bool writeEncodedText(platform::RuntimeFile& file, TextView text, std::int32_t saveEncodingCode,
                      Encoding escapesFrom) {
    std::string bytes;
    return writeEncodedText(file, text, saveEncodingCode, escapesFrom, bytes);
}

// Adds to what `out` already holds, so records can pile up for one write: "abc" with count 3 and a
// line feed adds "abc=3\n".
void appendRecord(Text& out, TextView line, bool showCounts, std::int64_t count,
                  TextView terminator) {
    out.append(line);
    if (showCounts) {
        out.push_back(u'=');
        out.append(platform::formatInteger(count));
    }
    out.append(terminator);
}

}  // namespace ravmo
