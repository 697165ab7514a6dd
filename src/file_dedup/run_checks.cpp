// The checks before a file run and the creation of its result file.
#include "file_dedup/run_checks.h"

#include "platform/runtime/text_codec.h"

namespace ravmo {

Text decodeSeparatorEscapes(TextView text) {
    Text out;
    out.reserve(text.size());
    bool havePrev = false;
    char16_t prev = 0;
    for (const char16_t c : text) {
        if (havePrev && prev == u'\\') {
            if (c == u'\\') {
                // A doubled backslash is one backslash and escapes nothing after it.
                havePrev = false;
                continue;
            }
            switch (c) {
                case u'r':
                case u'R':
                    out.back() = u'\r';
                    break;
                case u'n':
                case u'N':
                    out.back() = u'\n';
                    break;
                case u't':
                case u'T':
                    out.back() = u'\t';
                    break;
                case u'"':
                    out.back() = u'"';
                    break;
                default:
                    break;  // unknown escape: the backslash stays, the letter goes
            }
        } else {
            out.push_back(c);
        }
        prev = c;
        havePrev = true;
    }
    return out;
}

RunMessage checkRunPaths(const std::string& sourcePath, TextView separator,
                         const std::string& resultPath) {
    if (sourcePath.empty() || !platform::pathExists(sourcePath)) return RunMessage::SourceMissing;
    if (separator.empty()) return RunMessage::NoSeparator;
    if (resultPath.empty()) return RunMessage::NoResultPath;
    // Text, "..", symlinks and hard links: creating the result must never truncate the source.
    if (platform::sameFile(sourcePath, resultPath)) return RunMessage::SameFile;
    return RunMessage::Done;
}

RunMessage checkSeparatorEncodable(TextView separator, Encoding sourceEncoding) {
    // Representable exactly when its bytes decode back to the same text.
    const std::string bytes = platform::encode(separator, sourceEncoding, sourceEncoding);
    return platform::decode(bytes, sourceEncoding) == separator ? RunMessage::Done
                                                                : RunMessage::SeparatorNotEncodable;
}

RunMessage checkSourceReadable(const std::string& sourcePath) {
    platform::RuntimeFile source;
    return source.openForReading(sourcePath) ? RunMessage::Done : RunMessage::ReadFailed;
}

RunMessage createResultFile(const std::string& resultPath, platform::ResultFile& file,
                            std::function<bool()> stopRequested, platform::FileOpener* files) {
    switch (file.open(resultPath, std::move(stopRequested), files)) {
        case platform::ResultFile::OpenStatus::Ok:
            return RunMessage::Done;
        case platform::ResultFile::OpenStatus::Stopped:
            return RunMessage::Cancelled;
        case platform::ResultFile::OpenStatus::Failed:
            break;
    }
    return RunMessage::ResultOpenFailed;
}

}  // namespace ravmo
