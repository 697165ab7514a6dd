/*
 * Turns batches of raw lines cut from a byte source into decoded lines, handed one at a time to
 * the owner's callback. A path is only wrapped as a source and then takes the same route. Cutting
 * works on the encoded bytes, before any decoding. A false from the callback passes back through
 * the batch handler and ends the cutting.
 */
#include "support/line_reader.h"

#include "platform/runtime/text_codec.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

ravmo::ReadStatus rg_p_WenBenFenGeLei::readFileLines(const std::string& path,
                                                     ravmo::TextView separator,
                                                     ravmo::Encoding encoding) {
    return ravmo::withFileSource(path, [&](const ravmo::ByteSource& source) {
        return readLines(source, ravmo::kCutBlockSize, separator, encoding);
    });
}

ravmo::ReadStatus rg_p_WenBenFenGeLei::readLines(const ravmo::ByteSource& source,
                                                 std::size_t blockSize, ravmo::TextView separator,
                                                 ravmo::Encoding encoding, ravmo::CutMode mode,
                                                 ravmo::SavedForms* saved) {
    if (saved != nullptr && !saved->active()) saved = nullptr;
    ravmo::Text line;  // reused for every line
    ravmo::Text savedForm;
    return ravmo::cutLines(
        source, blockSize, ravmo::lineCutFor(separator, encoding, mode),
        [&](const ravmo::LineBatch& batch) {
            for (std::size_t i = 0; i < batch.count; ++i) {
                // Decoding appends, so without this a line would also carry the ones before it.
                line.clear();
                ravmo::platform::decodeAppend(batch.lines[i], encoding, line);
                // In a batch whose first number is 8193, the line at i = 2 gets 8195.
                const std::int64_t number = batch.firstNumber + static_cast<std::int64_t>(i);
                const ravmo::TextView text =
                    saved != nullptr ? saved->apply(line, number, savedForm) : line;
                if (onPiece && !onPiece(text, number, batch.percentOf(i))) return false;
            }
            return true;
        });
}

ravmo::Text fileExtensionOf(ravmo::TextView path) {
    for (std::size_t pos = path.size(); pos > 0; --pos) {
        const char16_t unit = path[pos - 1];
        if (unit == u'.') {
            // Here pos is one past the dot: in "a.txt" the dot is at index 1 and pos is 2, leaving
            // "txt".
            ravmo::TextView ext = path.substr(pos);
            while (!ext.empty() && ext.front() <= u' ') ext.remove_prefix(1);
            while (!ext.empty() && ext.back() <= u' ') ext.remove_suffix(1);
            return ravmo::Text(ext);
        }
        // A separator before any dot: the dot belongs to a directory name.
        if (unit == u'\\' || unit == u'/') return {};
    }
    return {};
}

}  // namespace rg_PelinMoKuai_WenBenCaoZuo
