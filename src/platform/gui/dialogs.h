#pragma once
// Message boxes, file dialogs and opening an address. Each goes through one seam, so that
// tests can answer them without a person; the defaults are the real Qt dialogs.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace ravmo::gui {

enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageResult { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    QWidget* owner = nullptr;
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

enum class FileDialogKind { Open, Save };

// Optional flags of a file dialog; combine with |.
enum FileDialogFlag : unsigned {
    kNoFileDialogFlags = 0,
    kFileMustExist = 1u << 0,
    kCreatePrompt = 1u << 1,
    kOverwritePrompt = 1u << 2,
    kPathMustExist = 1u << 3,
    kKeepCurrentDirectory = 1u << 4,
};

struct FileDialogRequest {
    QWidget* owner = nullptr;
    FileDialogKind kind = FileDialogKind::Open;
    QString filter;  // "描述|*.txt|其他|*.a;*.b"
    QString initialName;
    QString defaultExtension;
    unsigned flags = kNoFileDialogFlags;
};

struct GuiSeams {
    std::function<MessageResult(const MessageBoxRequest&)> showMessageBox;
    // The chosen path, or nothing when the user cancels.
    std::function<std::optional<QString>(const FileDialogRequest&)> showFileDialog;
    // Hands the address to the system's default handler; false when that fails.
    std::function<bool(const QString&)> openAddress;
};

// The process-wide seams. Tests replace members; `resetSeams` puts the real ones back.
GuiSeams& seams();
void resetSeams();

// The owner's title for every message the pages show.
inline const QString kMessageTitle = QStringLiteral("信息:");

// The least width of a message box whose title bar shows `title` whole.
int messageBoxWidthForTitle(const QString& title);

MessageResult messageBox(QWidget* owner, const QString& text, const QString& title,
                         MessageIcon icon = MessageIcon::None,
                         MessageButtons buttons = MessageButtons::Ok);
std::optional<QString> openFileDialog(QWidget* owner, const QString& filter,
                                      unsigned flags = kNoFileDialogFlags,
                                      const QString& initialName = QString(),
                                      const QString& defaultExtension = QString());
std::optional<QString> saveFileDialog(QWidget* owner, const QString& filter,
                                      unsigned flags = kNoFileDialogFlags,
                                      const QString& initialName = QString(),
                                      const QString& defaultExtension = QString());
bool openAddress(const QString& address);

// "文本文件(*.txt)|*.txt" → "文本文件(*.txt) (*.txt)"; pairs are joined by ";;" and the
// patterns of one pair (split at ';') by blanks. A trailing "|" or "||" is ignored.
QString toQtFileFilter(const QString& filter);

}  // namespace ravmo::gui
