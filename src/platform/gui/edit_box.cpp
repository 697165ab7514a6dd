#include "platform/gui/edit_box.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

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

namespace {

// About 10,000 lines of a typical result; one piece takes some tens of milliseconds.
constexpr qsizetype kPieceChars = 256 * 1024;

bool isBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Where the piece that starts at `start` ends: after the last line break in reach, never
// between CR and LF; a line longer than a piece is cut, but not inside a surrogate pair.
qsizetype pieceEnd(const QString& text, qsizetype start) {
    const qsizetype limit = std::min(text.size(), start + kPieceChars);
    if (limit == text.size()) {
        return limit;
    }
    for (qsizetype end = limit; end > start; --end) {
        const QChar last = text.at(end - 1);
        if (isBreak(last) && !(last == QLatin1Char('\r') && text.at(end) == QLatin1Char('\n'))) {
            return end;
        }
    }
    qsizetype end = limit;
    if (text.at(end - 1).isHighSurrogate() || text.at(end - 1) == QLatin1Char('\r')) {
        --end;
    }
    return end;
}

}  // namespace

void EditBox::setTextInPieces(const QString& text, const std::function<void()>& between) {
    if (text.size() <= kPieceChars) {
        setPlainText(text);
        return;
    }
    // The first piece replaces everything the way setText does (the quick way to empty a
    // big document); the others go to the end, without undo history, as setText keeps none.
    qsizetype start = pieceEnd(text, 0);
    setPlainText(text.left(start));
    QTextDocument* doc = document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    while (start < text.size()) {
        if (between) {
            between();
        }
        const qsizetype end = pieceEnd(text, start);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(start, end - start));
        start = end;
    }
    doc->setUndoRedoEnabled(undo);
    moveCursor(QTextCursor::Start);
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
