// Result records and their encoded writing.
#include "file_dedup/result_writer.h"

#include "platform/runtime/numbers.h"
#include "platform/runtime/text_codec.h"

namespace ravmo {

bool writeEncodedText(platform::RuntimeFile& file, TextView text, std::int32_t saveEncodingCode,
                      Encoding escapesFrom) {
    Encoding target;
    if (!platform::encodingFromSaveCode(saveEncodingCode, target)) return false;
    if (!file.isOpen()) return false;
    if (text.empty()) return true;
    // Reused between chunks; a result is written as many chunks of about 1 MiB characters.
    thread_local std::string bytes;
    bytes.clear();
    platform::encodeAppend(text, target, escapesFrom, bytes);
    const bool ok = file.write(bytes);
    if (bytes.capacity() > (std::size_t{32} << 20)) std::string().swap(bytes);
    return ok;
}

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
