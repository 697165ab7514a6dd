// Message texts of the file engines.
#include "file_dedup/run_messages.h"

namespace ravmo {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a new RunMessage value that has no text here. A new value needs a case in messageExplanation
// as well, because the two functions are separate tables over the same enum.
Text messageText(RunMessage message) {
    switch (message) {
        case RunMessage::Done:
            return u"处理完成!";
        case RunMessage::SourceMissing:
            return u"文件不存在!";
        case RunMessage::NoSeparator:
            return u"请选择分割符!";
        case RunMessage::NoResultPath:
            return u"请选择要保存的文件!";
        case RunMessage::SameFile:
            return u"处理文件和保存文件,不能为同一个文件!";
        case RunMessage::ResultOpenFailed:
            return u"保存文件打开失败!";
        // The adjacent literals join into one string of four lines: the heading and three numbered
        // causes, each break written as \r\n.
        case RunMessage::SplitFailed:
            return u"拆分失败!可能有以下原因:\r\n1:文件内容为空!\r\n2:磁盘空间不足或者目录被占用!"
                   u"\r\n"
                   u"3:拆分的文件被占用!";
        case RunMessage::ReadFailed:
            return u"文件读取失败!";
        case RunMessage::WriteFailed:
            return u"保存文件写入失败!";
        case RunMessage::OutOfMemory:
            return u"内存不足!";
        case RunMessage::Cancelled:
            return u"处理已取消!";
        case RunMessage::SeparatorNotEncodable:
            return u"分割符不能用所选的文件编码表示!";
        case RunMessage::UnsafeSplitDirectory:
            return u"拆分目录不安全,其他用户可以修改其中的文件!";
        case RunMessage::ExcludeReadFailed:
            return u"排除文件读取失败!";
    }
    // Every case returns, so only a value outside the enumerators gets here and yields a default
    // Text.
    return {};
}

// Returns pointers to string literals, which live as long as the program: callers must not free
// them and may keep them without copying.
const char* messageExplanation(RunMessage message) {
    switch (message) {
        case RunMessage::Done:
            return "done";
        case RunMessage::SourceMissing:
            return "the source file does not exist";
        case RunMessage::NoSeparator:
            return "no line separator given";
        case RunMessage::NoResultPath:
            return "no result file given";
        case RunMessage::SameFile:
            return "the source and the result name the same file";
        case RunMessage::ResultOpenFailed:
            return "the result file cannot be created";
        // One result stands for several causes, so the text lists them all; the value alone does
        // not tell which one occurred.
        case RunMessage::SplitFailed:
            return "splitting failed: empty source, disk full, or the split directory or a "
                   "piece file is in use";
        case RunMessage::ReadFailed:
            return "the source file cannot be read";
        case RunMessage::WriteFailed:
            return "writing the result file failed (disk full?)";
        case RunMessage::OutOfMemory:
            return "out of memory";
        case RunMessage::Cancelled:
            return "cancelled";
        case RunMessage::SeparatorNotEncodable:
            return "the separator has characters the source encoding cannot represent";
        case RunMessage::UnsafeSplitDirectory:
            return "other users may write to the split directory (it is writable by others "
                   "and has no sticky bit); choose another one";
        // Kept apart from ReadFailed so that the user knows which of the two input files to look
        // at.
        case RunMessage::ExcludeReadFailed:
            return "the exclude file cannot be read";
    }
    // Unlike messageText, the fallback is a visible word, so the result is never null or empty.
    return "unknown";
}

}  // namespace ravmo
