#include "support/line_reader.h"

namespace rg_PelinMoKuai_WenBenCaoZuo {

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
