#include "support/line_reader.h"

#include "platform/runtime/text_codec.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

ravmo::ReadStatus rg_p_WenBenFenGeLei::readFileLines(const std::string& path,
                                                     ravmo::TextView separator,
                                                     ravmo::Encoding encoding) {
    return ravmo::withFileSource(path, [&](const ravmo::ByteSource& source) {
        return readLines(source, ravmo::platform::kReadBlockSize, separator, encoding);
    });
}

ravmo::ReadStatus rg_p_WenBenFenGeLei::readLines(const ravmo::ByteSource& source,
                                                 std::size_t blockSize, ravmo::TextView separator,
                                                 ravmo::Encoding encoding, ravmo::CutMode mode) {
    ravmo::Text line;  // reused for every line
    return ravmo::cutLines(
        source, blockSize, ravmo::lineCutFor(separator, encoding, mode),
        [&](const ravmo::LineBatch& batch) {
            for (std::size_t i = 0; i < batch.count; ++i) {
                line.clear();
                ravmo::platform::decodeAppend(batch.lines[i], encoding, line);
                if (onPiece &&
                    !onPiece(ravmo::TextView(line),
                             batch.firstNumber + static_cast<std::int64_t>(i), batch.percentOf(i)))
                    return false;
            }
            return true;
        });
}

ravmo::Text fileExtensionOf(ravmo::TextView path) {
    for (std::size_t pos = path.size(); pos > 0; --pos) {
        const char16_t unit = path[pos - 1];
        if (unit == u'.') {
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
