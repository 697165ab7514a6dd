#pragma once
// How a run of the file engines ends, and the message the user is shown for it.
#include "platform/runtime/text.h"

namespace ravmo {

enum class RunMessage {
    Done,              // "处理完成!" (plain box)
    SourceMissing,     // "文件不存在!"
    NoSeparator,       // "请选择分割符!"
    NoResultPath,      // "请选择要保存的文件!"
    SameFile,          // "处理文件和保存文件,不能为同一个文件!"
    ResultOpenFailed,  // "保存文件打开失败!"
    SplitFailed,       // "拆分失败!可能有以下原因:\r\n1:文件内容为空!\r\n2:..."
    ReadFailed,        // "文件读取失败!"
    WriteFailed,       // "保存文件写入失败!"
    OutOfMemory,       // "内存不足!"
    Cancelled,         // "处理已取消!"
    SeparatorNotEncodable,  // "分割符不能用所选的文件编码表示!"
    UnsafeSplitDirectory,   // "拆分目录不安全,其他用户可以修改其中的文件!"
    ExcludeReadFailed,      // "排除文件读取失败!"
};

// The exact text shown in the message box (title "信息:").
Text messageText(RunMessage message);
// A plain English explanation for the command line.
const char* messageExplanation(RunMessage message);
// Every message but Done is shown with the error icon.
inline bool isFailure(RunMessage message) {
    return message != RunMessage::Done;
}

}  // namespace ravmo
