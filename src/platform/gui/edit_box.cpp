#include "platform/gui/edit_box.h"

#include <QMimeData>
#include <QPainter>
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

// Reading a piece takes a few milliseconds.
constexpr qsizetype kReadPieceChars = 256 * 1024;

bool isBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Where the piece that starts at `start` ends: after the last line break in reach, never
// between CR and LF; a line longer than a piece is cut, but not inside a surrogate pair.
qsizetype pieceEnd(const QString& text, qsizetype start) {
    const qsizetype limit = std::min(text.size(), start + EditBox::kFillPieceChars);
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

// Copies `piece` to `write`, each block end (U+2029) as CR LF; returns the end.
QChar* writeWithCrLf(QStringView piece, QChar* write) {
    for (const QChar c : piece) {
        if (c == QChar(QChar::ParagraphSeparator)) {
            *write++ = QLatin1Char('\r');
            *write++ = QLatin1Char('\n');
        } else {
            *write++ = c;
        }
    }
    return write;
}

}  // namespace

bool EditBox::setTextInPieces(const QString& text, const std::function<bool()>& between) {
    if (text.size() <= kFillPieceChars) {
        setPlainText(text);
        return true;
    }
    // The first piece replaces everything the way setText does (the quick way to empty a
    // big document); the others go to the end, without undo history, as setText keeps none.
    qsizetype start = pieceEnd(text, 0);
    setPlainText(text.left(start));
    QTextDocument* doc = document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    bool whole = true;
    while (start < text.size()) {
        if (between && !between()) {
            whole = false;
            break;
        }
        const qsizetype end = pieceEnd(text, start);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(start, end - start));
        start = end;
    }
    doc->setUndoRedoEnabled(undo);
    moveCursor(QTextCursor::Start);
    return whole;
}

QString EditBox::text() const {
    return readText(nullptr).value_or(QString());
}

std::optional<QString> EditBox::readText(const std::function<bool()>& between) const {
    // The document keeps every character as typed (a plain-text export would turn no-break
    // spaces into blanks) and ends each block with U+2029. Read it a piece at a time and write
    // each block end as CR LF straight into a result of the final size, so that the work
    // stays linear in the text and the caller can serve the window between pieces.
    const QTextDocument* doc = document();
    const qsizetype length = doc->characterCount() - 1;  // without the last block's end
    const qsizetype breaks = doc->blockCount() - 1;
    QString out;
    out.resize(length + breaks);
    QChar* write = out.data();
    QTextCursor cursor(const_cast<QTextDocument*>(doc));
    for (qsizetype start = 0; start < length;) {
        const qsizetype end = std::min(length, start + kReadPieceChars);
        cursor.setPosition(static_cast<int>(start));
        cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
        const QString piece = cursor.selectedText();
        const qsizetype written = write - out.constData();
        if (out.size() - written < 2 * piece.size()) {
            out.resize(written + 2 * piece.size() + (length - end) + breaks);
            write = out.data() + written;
        }
        write = writeWithCrLf(piece, write);
        start = end;
        if (start < length && between && !between()) {
            return std::nullopt;
        }
    }
    out.truncate(write - out.constData());
    return out;
}

QMimeData* EditBox::createMimeDataFromSelection() const {
    // What is copied is what text() gives for the selected part, character for character
    // (the default copy turns no-break spaces into blanks).
    auto* data = new QMimeData;
    const QString selected = textCursor().selectedText();
    QString out(selected.size() + selected.count(QChar(QChar::ParagraphSeparator)),
                Qt::Uninitialized);
    writeWithCrLf(selected, out.data());
    data->setText(out);
    return data;
}

std::int64_t EditBox::lineCount() const {
    return document()->blockCount();
}

void EditBox::setRedraw(bool on) {
    // Off keeps showing the picture the box had: the box still paints when it is uncovered
    // (after a tab switch, say), but not what the changing document would show.
    frozen_ = on ? QPixmap() : viewport()->grab();
    redraw_ = on;
    viewport()->update();
}

void EditBox::paintEvent(QPaintEvent* event) {
    if (redraw_) {
        QPlainTextEdit::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    painter.drawPixmap(0, 0, frozen_);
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
