#include "platform/gui/edit_box.h"

#include <QTextBlock>
#include <QTextDocument>

namespace ravmo::gui {

EditBox::EditBox() {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(false);
    QObject::connect(this, &QPlainTextEdit::textChanged, this,
                     [this] { onContentChanged.raise(*this); });
}

void EditBox::setText(const QString& text) {
    setPlainText(text);
}

QString EditBox::text() const {
    // The raw text keeps every character as typed (toPlainText would turn no-break spaces
    // into blanks); blocks are separated by U+2029.
    QString raw = document()->toRawText();
    raw.replace(QChar(QChar::ParagraphSeparator), QStringLiteral("\r\n"));
    return raw;
}

std::int64_t EditBox::lineCount() const {
    return document()->blockCount();
}

void EditBox::setRedraw(bool on) {
    setUpdatesEnabled(on);
    if (on) {
        viewport()->update();
        update();
    }
}

void EditBox::setBorder(bool on) {
    setFrameShape(on ? QFrame::StyledPanel : QFrame::NoFrame);
}

LineEdit::LineEdit() = default;

void LineEdit::setCueText(const QString& cue) {
    cue_ = cue;
    setPlaceholderText(hasFocus() ? QString() : cue_);
}

bool LineEdit::isCueShown() const {
    return text().isEmpty() && !placeholderText().isEmpty();
}

void LineEdit::focusInEvent(QFocusEvent* event) {
    setPlaceholderText(QString());
    QLineEdit::focusInEvent(event);
    onFocusChanged.raise(*this, true);
}

void LineEdit::focusOutEvent(QFocusEvent* event) {
    setPlaceholderText(cue_);
    QLineEdit::focusOutEvent(event);
    onFocusChanged.raise(*this, false);
}

}  // namespace ravmo::gui
