/*
 * Turns the kit's requests for message boxes, file dialogs and opening addresses into Qt calls.
 * The public functions pack their arguments into a request and pass it to the matching member of
 * the process-wide seams, which start out as the real Qt versions. Replacing a member therefore
 * redirects every later call made through these functions, until resetSeams restores the defaults.
 */
#include "platform/gui/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QStringList>
#include <QStyle>
#include <QUrl>
#include <algorithm>

namespace ravmo::gui {

namespace {

QMessageBox::Icon qtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MessageButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MessageButtons::Ok:
            break;
    }
    // Ok leaves the switch by break, so a value outside the enumerators also gets a box with an Ok
    // button.
    return QMessageBox::Ok;
}

}  // namespace

// Adds six bar heights to the wider of the two text measurements: a title 100 pixels wide with a
// bar of 24 gives 100 + 6 * 24 = 244. The six cover the icon, three buttons and some spare room.
int messageBoxWidthForTitle(const QString& title) {
    // The title bar shows the window icon, the title and up to three buttons, each about as
    // wide as the bar is high; the frame's own font is not known, so take the larger one.
    const QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    const int text = std::max(QFontMetrics(titleFont).horizontalAdvance(title),
                              QFontMetrics(QApplication::font()).horizontalAdvance(title));
    const int bar = std::max(QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight),
                             QFontMetrics(QApplication::font()).height() + 8);
    return text + 6 * bar;
}

namespace {

// Runs the box modally and maps Qt's answer back to MessageResult. The QPointer turns null if the
// focused widget is destroyed while the box is open, so the focus is restored only to a widget
// that still exists.
MessageResult realMessageBox(const MessageBoxRequest& request) {
    // The focus goes back where it was once the box is closed.
    QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(qtIcon(request.icon), request.title, request.text, qtButtons(request.buttons),
                    request.owner);
    // The box sizes itself to its text; a short text would leave the title bar too narrow
    // for the title. A row of that width under the rest keeps the box at least as wide.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // The spacer has no height and spans all columns of a new last row, so it affects only the
        // width. The layout takes ownership of it.
        grid->addItem(new QSpacerItem(messageBoxWidthForTitle(request.title), 0,
                                      QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    const int answer = box.exec();
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
    }
    switch (answer) {
        case QMessageBox::Cancel:
            return MessageResult::Cancel;
        case QMessageBox::Yes:
            return MessageResult::Yes;
        case QMessageBox::No:
            return MessageResult::No;
        default:
            break;
    }
    // A box with only an Ok button reports Ok however it was closed. For the other button sets, an
    // answer that is none of Ok, Yes, No or Cancel counts as Cancel.
    return request.buttons == MessageButtons::Ok || answer == QMessageBox::Ok
               ? MessageResult::Ok
               : MessageResult::Cancel;
}

// Shows a modal Qt dialog and returns one path, or nothing when it was cancelled. kOverwritePrompt
// matters only for Save and kFileMustExist only for Open.
std::optional<QString> realFileDialog(const FileDialogRequest& request) {
    QFileDialog dialog(request.owner, QString(), QString(), toQtFileFilter(request.filter));
    if (request.kind == FileDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The Qt option is the negative of the flag: without kOverwritePrompt it is switched on,
        // and an existing file is accepted without a question.
        dialog.setOption(QFileDialog::DontConfirmOverwrite,
                         (request.flags & kOverwritePrompt) == 0);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode((request.flags & kFileMustExist) != 0 ? QFileDialog::ExistingFile
                                                                 : QFileDialog::AnyFile);
    }
    if (!request.initialName.isEmpty()) {
        dialog.selectFile(request.initialName);
    }
    if (!request.defaultExtension.isEmpty()) {
        // Qt appends this suffix only to a name typed without one.
        dialog.setDefaultSuffix(request.defaultExtension);
    }
    // The process's current directory never changes: Qt's dialog does not touch it.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    // Both file modes allow a single choice, so the first entry is the whole answer; an empty one
    // is treated like a cancel.
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return std::nullopt;
    }
    return chosen.front();
}

bool realOpenAddress(const QString& address) {
    // An empty address fails here, before it reaches the desktop's handler.
    if (address.isEmpty()) {
        return false;
    }
    return QDesktopServices::openUrl(QUrl(address));
}

GuiSeams realSeams() {
    GuiSeams s;
    s.showMessageBox = realMessageBox;
    s.showFileDialog = realFileDialog;
    s.openAddress = realOpenAddress;
    return s;
}

// Common path of openFileDialog and saveFileDialog, which differ only in the kind they pass.
std::optional<QString> fileDialog(FileDialogKind kind, QWidget* owner, const QString& filter,
                                  unsigned flags, const QString& initialName,
                                  const QString& defaultExtension) {
    FileDialogRequest request;
    request.owner = owner;
    request.kind = kind;
    request.filter = filter;
    request.initialName = initialName;
    request.defaultExtension = defaultExtension;
    request.flags = flags;
    return seams().showFileDialog(request);
}

}  // namespace

GuiSeams& seams() {
    // Built on the first call, so it does not depend on the initialization order of other files'
    // globals. Later changes to its members are not synchronized between threads.
    static GuiSeams current = realSeams();
    return current;
}

void resetSeams() {
    // Assigns into the existing object, so references obtained from seams() earlier stay valid and
    // see the restored functions.
    seams() = realSeams();
}

MessageResult messageBox(QWidget* owner, const QString& text, const QString& title,
                         MessageIcon icon, MessageButtons buttons) {
    MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.title = title;
    request.icon = icon;
    request.buttons = buttons;
    // The member must hold a callable: an empty std::function throws std::bad_function_call here.
    return seams().showMessageBox(request);
}

std::optional<QString> openFileDialog(QWidget* owner, const QString& filter, unsigned flags,
                                      const QString& initialName, const QString& defaultExtension) {
    return fileDialog(FileDialogKind::Open, owner, filter, flags, initialName, defaultExtension);
}

std::optional<QString> saveFileDialog(QWidget* owner, const QString& filter, unsigned flags,
                                      const QString& initialName, const QString& defaultExtension) {
    return fileDialog(FileDialogKind::Save, owner, filter, flags, initialName, defaultExtension);
}

bool openAddress(const QString& address) {
    return seams().openAddress(address);
}

// Splits at '|' and reads the parts two at a time. For "A|*.a; *.b|B|*.c" the parts are A, "*.a;
// *.b", B and *.c, and the result is "A (*.a *.b);;B (*.c)". An empty filter has one part, so no
// pair, and gives an empty string.
QString toQtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList pairs;
    // The bound requires a complete pair: "A|*.a|" splits into three parts, and the empty third
    // one is never read.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i];
        // "A|*.a||" ends in two empty parts, which stop the loop here instead of adding an empty
        // filter " ()". Pairs after such an empty one are not read either.
        if (description.isEmpty() && parts[i + 1].isEmpty()) {
            break;
        }
        // Skipping empty parts makes "*.a;;*.b" two patterns, and trimming removes blanks around
        // each, since a blank is the separator in Qt's form.
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
        }
        pairs << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                     QLatin1Char(')');
    }
    return pairs.join(QStringLiteral(";;"));
}

}  // namespace ravmo::gui
