#include "platform/gui/edit_box.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ravmo::gui {

EditBox::EditBox() {
    freeing_.setInterval(0);
    QObject::connect(&freeing_, &QTimer::timeout, this, [this] { freeSlice(); });
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(false);
    QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_) {
            onContentChanged.raise(*this);
        }
    });
}

EditBox::~EditBox() {
    if (freer_) {
        // Deferred deletions still run as the thread finishes.
        freer_->quit();
        freer_->wait();
    }
}

namespace {

// A document longer than this is read on a thread of its own (a few milliseconds of work).
constexpr qsizetype kReadOnThreadChars = 256 * 1024;

bool isBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Where the piece that starts at `start` ends: after the last line break in reach, never
// between CR and LF; a line longer than a piece is cut, but not inside a surrogate pair.
qsizetype pieceEnd(QStringView text, qsizetype start) {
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

// Turns every block end (U+2029) of a document's raw text into CR LF, in place: the text
// grows once and is moved up from its end. Stops early, leaving the text unfinished, once
// `quit` is set.
void writeBlockEndsAsCrLf(QString& text, const std::atomic<bool>* quit) {
    constexpr char16_t kBlockEnd = QChar::ParagraphSeparator;
    const qsizetype size = text.size();
    const auto* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype breaks = std::count(units, units + size, kBlockEnd);
    if (breaks == 0) {
        return;
    }
    text.resize(size + breaks);
    auto* data = reinterpret_cast<char16_t*>(text.data());
    qsizetype read = size;
    qsizetype write = size + breaks;
    while (read > 0) {
        if (quit != nullptr && (read & 0xFFFFF) == 0 && quit->load(std::memory_order_relaxed)) {
            return;
        }
        const char16_t c = data[--read];
        if (c == kBlockEnd) {
            data[--write] = u'\n';
            data[--write] = u'\r';
        } else {
            data[--write] = c;
        }
    }
}

// Where the first `count` lines of `text` end (after their line break; CR LF is one break),
// or the size of the text when it has no more lines than that.
qsizetype afterLines(QStringView text, qsizetype count) {
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('\r') && at + 1 < text.size() &&
            text.at(at + 1) == QLatin1Char('\n')) {
            ++at;
        } else if (!isBreak(c)) {
            continue;
        }
        if (--count == 0) {
            return at + 1;
        }
    }
    return text.size();
}

}  // namespace

void EditBox::settleScrollBars() {
    // The scroll area shows or hides its bars from a queued call; run it now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void EditBox::retireLargeDocument() {
    // Qt frees a document's lines one by one, in one step: about a second for 3 million
    // lines on a busy machine, with the window unserved. Removing lines from a document
    // nobody shows costs a few microseconds each but can stop at any line.
    QTextDocument* old = document();
    if (old->blockCount() <= kRetireLines) {
        return;
    }
    auto* fresh = new QTextDocument(this);
    auto* layout = new QPlainTextDocumentLayout(fresh);
    if (const auto* oldLayout = qobject_cast<QPlainTextDocumentLayout*>(old->documentLayout())) {
        layout->setCursorWidth(oldLayout->cursorWidth());
    }
    fresh->setDocumentLayout(layout);
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDefaultTextOption(old->defaultTextOption());
    fresh->setDocumentMargin(old->documentMargin());
    fresh->setIndentWidth(old->indentWidth());
    fresh->setUseDesignMetrics(old->useDesignMetrics());
    fresh->setDefaultCursorMoveStyle(old->defaultCursorMoveStyle());
    fresh->setMaximumBlockCount(old->maximumBlockCount());
    fresh->setUndoRedoEnabled(old->isUndoRedoEnabled());
    // The box deletes a document it owns when it takes another; this one is kept.
    old->setParent(nullptr);
    setDocument(fresh);
    if (outsideCursors_) {
        outsideCursors_ = false;
        // Slices are removed without undo records; the history goes now.
        old->setUndoRedoEnabled(false);
        retired_.emplace_back(old);
    } else {
        // Freed once the new text is in, so that the freeing never competes with the fill
        // for the allocator.
        toFreeElsewhere_.emplace_back(old);
    }
}

void EditBox::freeElsewhere(QTextDocument* old) {
    // Once the box has taken the fresh document, nothing on this thread refers to the old one:
    // Qt's text control has let go of it and moved its own cursor, the box keeps none, and it
    // has no parent. Only cursors left by a double click or a drag would still point into it
    // (they unregister from the document when they go), which is why such a document stays
    // here. A QTextDocument may live on any one thread at a time, so it moves to the freeing
    // thread and is deleted by that thread's event loop.
    if (!freer_) {
        freer_ = std::make_unique<QThread>();
        freer_->setObjectName(QStringLiteral("edit box freeing"));
        freer_->start();
    }
    const std::int64_t lines = old->blockCount();
    linesFreedElsewhere_ += lines;
    QObject::connect(old, &QObject::destroyed, [this, lines] { linesFreedElsewhere_ -= lines; });
    old->moveToThread(freer_.get());
    old->deleteLater();
}

void EditBox::mouseDoubleClickEvent(QMouseEvent* event) {
    outsideCursors_ = true;
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void EditBox::dragEnterEvent(QDragEnterEvent* event) {
    outsideCursors_ = true;
    QPlainTextEdit::dragEnterEvent(event);
}

void EditBox::startFreeing() {
    for (auto& doc : toFreeElsewhere_) {
        freeElsewhere(doc.release());
    }
    toFreeElsewhere_.clear();
    if (!retired_.empty()) {
        freeing_.start();
    }
}

void EditBox::freeSlice() {
    if (retired_.empty()) {
        freeing_.stop();
        return;
    }
    QTextDocument* doc = retired_.back().get();
    if (doc->characterCount() <= 1) {
        // Empty: what is left are a few large arrays.
        retired_.pop_back();
        return;
    }
    const QTextBlock from =
        doc->findBlockByNumber(std::max(0, doc->blockCount() - kFreeSliceLines));
    QTextCursor cursor(doc);
    cursor.setPosition(std::max(0, from.position() - 1));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

std::int64_t EditBox::linesToFree() const {
    std::int64_t lines = linesFreedElsewhere_.load();
    for (const auto& doc : retired_) {
        lines += doc->blockCount();
    }
    for (const auto& doc : toFreeElsewhere_) {
        lines += doc->blockCount();
    }
    return lines;
}

void EditBox::setText(const QString& text) {
    retireLargeDocument();
    const qsizetype head = afterLines(text, kHeadLines);
    if (head == text.size()) {
        setPlainText(text);
        startFreeing();
        return;
    }
    // The head first, so that the scroll bars settle while the document is small (see
    // insertFromMimeData); the rest at the end, without undo history, as setPlainText keeps
    // none.
    setPlainText(text.left(head));
    settleScrollBars();
    QTextDocument* doc = document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text.mid(head));
    doc->setUndoRedoEnabled(undo);
    startFreeing();
}

void EditBox::insertFromMimeData(const QMimeData* source) {
    // Qt lays out every line of the document anew when the width of the view changes, giving
    // each line a layout object of some hundred bytes that stays until the line goes. Pasted
    // in one step, millions of lines would bring up the vertical scroll bar only afterwards
    // and so get a layout each: seconds of work and about 300 MB a million lines, and as
    // long again, in one step, to free them when the text is replaced. So a long paste goes
    // in as its first lines, the scroll bars settle, then the rest: the same text, one undo
    // step.
    if (source == nullptr || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    const qsizetype head = afterLines(text, kHeadLines);
    if (head == text.size()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.insertText(text.left(head));
    cursor.endEditBlock();
    settleScrollBars();
    cursor.joinPreviousEditBlock();
    cursor.insertText(text.mid(head));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

namespace {

// glibc keeps blocks below its mmap threshold in the heap, and the threshold rises to as much
// as 32 MiB once large blocks have been freed (a run frees many). A document array that
// outgrows a heap block is copied whole into fresh pages: about 500,000 lines into a fill,
// 0.1 s with the window unserved. While a long text goes in, the threshold is held low, so
// the arrays are mapped early and grow by remapping their pages; afterwards it is set to
// glibc's own upper value, so the engines' blocks stay in the heap as before.
class MappedGrowth {
public:
    MappedGrowth() {
#ifdef __GLIBC__
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    }
    ~MappedGrowth() {
#ifdef __GLIBC__
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    }
    MappedGrowth(const MappedGrowth&) = delete;
    MappedGrowth& operator=(const MappedGrowth&) = delete;
};

}  // namespace

bool EditBox::setTextInPieces(QStringView text, const std::function<bool()>& between) {
    retireLargeDocument();
    if (text.size() <= kFillPieceChars) {
        setPlainText(text.toString());
        startFreeing();
        return true;
    }
    // The first piece replaces everything the way setText does (the quick way to empty a
    // big document); the others go to the end, without undo history, as setText keeps none.
    qsizetype start = pieceEnd(text, 0);
    // Watchers hear of the change once, when the text is in: a caption that followed every
    // piece would be repainted hundreds of times over, for counts nobody needs.
    const MappedGrowth mapped;
    filling_ = true;
    setPlainText(text.left(start).toString());
    settleScrollBars();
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
        cursor.insertText(text.mid(start, end - start).toString());
        start = end;
    }
    filling_ = false;
    doc->setUndoRedoEnabled(undo);
    moveCursor(QTextCursor::Start);
    onContentChanged.raise(*this);
    startFreeing();
    return whole;
}

QString EditBox::text() const {
    return readText(nullptr).value_or(QString());
}

std::optional<QString> EditBox::readText(const std::function<bool()>& between) const {
    // The document keeps every character as typed (a plain-text export would turn no-break
    // spaces into blanks) and ends each block with U+2029; its raw text is those characters
    // in one copy of its piece table, linear in the text (a cursor's selected text looks up
    // every fragment's position in a tree instead, several times as long). A long document
    // is copied on a thread of its own while the caller serves the window: during a run the
    // document does not change (the box is disabled and nothing else edits it), and reading
    // its pieces touches nothing that laying out or painting the box writes.
    const QTextDocument* doc = document();
    if (!between || doc->characterCount() <= kReadOnThreadChars) {
        QString text = doc->toRawText();
        writeBlockEndsAsCrLf(text, nullptr);
        return text;
    }
    std::atomic<bool> quit{false};
    std::future<QString> reading;
    try {
        reading = std::async(std::launch::async, [doc, &quit] {
            QString text = doc->toRawText();
            writeBlockEndsAsCrLf(text, &quit);
            return text;
        });
    } catch (const std::system_error&) {
        // No thread to be had: read it here, in one step.
        QString text = doc->toRawText();
        writeBlockEndsAsCrLf(text, nullptr);
        return text;
    }
    for (;;) {
        if (!between()) {
            quit = true;
            reading.wait();
            return std::nullopt;
        }
        if (reading.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) {
            return reading.get();
        }
    }
}

QMimeData* EditBox::createMimeDataFromSelection() const {
    // What is copied is what text() gives for the selected part, character for character
    // (the default copy turns no-break spaces into blanks).
    auto* data = new QMimeData;
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int length = cursor.selectionEnd() - start;
    // A document position is an index into the raw text. A large selection is cut out of it:
    // one linear copy, where the cursor looks up every fragment's position (seconds for a box
    // of millions of lines).
    const QString selected = length >= kReadOnThreadChars
                                 ? document()->toRawText().mid(start, length)
                                 : cursor.selectedText();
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
