#pragma once
// Shared by the QtTest programs: answers the kit's dialogs without a person and records
// what the window asked for.
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/dialogs.h"

namespace ravmo::guitest {

// Whether `font` is what a descriptor height asks for: a cell (ascent plus descent) of that
// many pixels, as near as whole pixel sizes come (one pixel size is about 1.45 cell pixels).
inline bool hasCellHeight(const QFont& font, int cellHeight) {
    return std::abs(QFontMetricsF(font).height() - cellHeight) <= 0.75;
}

struct RecordedMessage {
    QString text;
    QString title;
    gui::MessageIcon icon = gui::MessageIcon::None;
    gui::MessageButtons buttons = gui::MessageButtons::Ok;
    bool hadOwner = false;
};

struct RecordedFileDialog {
    gui::FileDialogKind kind = gui::FileDialogKind::Open;
    QString filter;
    unsigned flags = 0;
    QString directory;
};

// Installs recording seams for its lifetime and puts the real ones back afterwards.
// File dialogs take their answers from `fileAnswers` (a path, or an empty text for
// cancel); with no answer left they cancel.
class SeamRecorder {
public:
    SeamRecorder() {
        gui::GuiSeams& s = gui::seams();
        s.showMessageBox = [this](const gui::MessageBoxRequest& r) {
            messages.push_back({r.text, r.title, r.icon, r.buttons, r.owner != nullptr});
            return messageAnswer;
        };
        s.showFileDialog = [this](const gui::FileDialogRequest& r) -> std::optional<QString> {
            fileDialogs.push_back({r.kind, r.filter, r.flags, r.directory});
            if (fileAnswers.empty()) {
                return std::nullopt;
            }
            const QString answer = fileAnswers.front();
            fileAnswers.pop_front();
            if (answer.isEmpty()) {
                return std::nullopt;
            }
            return answer;
        };
        s.openAddress = [this](const QString& address) {
            addresses.push_back(address);
            return true;
        };
    }
    ~SeamRecorder() { gui::resetSeams(); }
    SeamRecorder(const SeamRecorder&) = delete;
    SeamRecorder& operator=(const SeamRecorder&) = delete;

    std::vector<RecordedMessage> messages;
    std::vector<RecordedFileDialog> fileDialogs;
    std::deque<QString> fileAnswers;
    std::vector<QString> addresses;
    gui::MessageResult messageAnswer = gui::MessageResult::Ok;
};

}  // namespace ravmo::guitest
