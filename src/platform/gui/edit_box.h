#pragma once
// Edit boxes: the multi-line one of the text page and the single-line one of the
// advanced edit box.
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QString>
#include <QStringView>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/control.h"
#include "platform/gui/event.h"

namespace ravmo::gui {

// Multi-line plain text, no word wrap. Its text is UTF-16 with CR LF between lines, the
// way the user sees it: every line break the user typed or pasted (CR LF, CR or LF) is one
// line break. Setting the text raises `onContentChanged` like typing does.
class EditBox : public Control<QPlainTextEdit> {
public:
    EditBox();
    // Waits for replaced documents still being freed.
    ~EditBox() override;
    EditBox(const EditBox&) = delete;
    EditBox& operator=(const EditBox&) = delete;

    // A piece of setTextInPieces: about 2,500 lines of a typical result, some milliseconds.
    static constexpr qsizetype kFillPieceChars = 64 * 1024;
    // A text or paste of more lines goes in as these first lines and then the rest, with
    // the scroll bars settled in between (more lines than any view shows at once).
    static constexpr qsizetype kHeadLines = 1000;

    void setText(const QString& text);
    // Like setText, for long texts: the text goes in as pieces of whole lines, and `between`
    // runs after each piece but the last (a page pumps there, so that hundreds of thousands
    // of lines don't hold up the window). Raises `onContentChanged` once, at the end. When
    // `between` answers false, the rest is left out and the answer is false.
    bool setTextInPieces(QStringView text, const std::function<bool()>& between);
    QString text() const;
    // Like text(), for long texts: the text is read on another thread while `between` runs
    // again and again on this one, at least once (a page pumps there); when `between`
    // answers false, reading stops and the result is nothing. The text must not change until
    // this returns.
    std::optional<QString> readText(const std::function<bool()>& between) const;
    // A document of more lines than this is not dropped in one step when setText or
    // setTextInPieces replaces it: the box takes a fresh document and the old one is freed
    // on the box's freeing thread (freeingThread) once the new text is in. Only when the box may
    // still hold a cursor into it (after a double click or a drag over the box) is it freed here
    // instead, a slice of kFreeSliceLines at a time from the event loop, once the new text is in.
    static constexpr int kRetireLines = 50000;
    static constexpr int kFreeSliceLines = 2000;
    // Lines of replaced documents not yet freed.
    std::int64_t linesToFree() const;
    // The thread that frees replaced documents (none before the first one).
    const QThread* freeingThread() const { return freer_.get(); }

    // Lines as the box counts them: an empty box has 1, each line break adds one, so a text
    // that ends with a line break counts the empty line after it.
    std::int64_t lineCount() const;

    // Redraw off: the box keeps showing its picture of now while its text changes (cheap bulk
    // changes). On: it shows its text again.
    void setRedraw(bool on);
    bool redraws() const { return redraw_; }
    void setBorder(bool on);

    Event<EditBox&> onContentChanged;

protected:
    // Copy and drag take the selected text exactly, line breaks as CR LF.
    QMimeData* createMimeDataFromSelection() const override;
    // A long paste or drop goes in as its first lines and then the rest, so that the scroll
    // bars settle while the document is still small.
    void insertFromMimeData(const QMimeData* source) override;
    void paintEvent(QPaintEvent* event) override;
    // A double click and a drag leave Qt's text control with cursors into the document.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;

private:
    // Shows or hides the scroll bars for the text now rather than at the next pump.
    void settleScrollBars();
    // Before new text replaces a large document: the box goes on with an empty document of
    // the same settings, and the old one waits to be freed in slices.
    void retireLargeDocument();
    void startFreeing();
    void freeSlice();
    void freeElsewhere(QTextDocument* old);

    std::vector<std::unique_ptr<QTextDocument>> retired_;
    // Replaced documents that go to the freeing thread once the new text is in.
    std::vector<std::unique_ptr<QTextDocument>> toFreeElsewhere_;
    QTimer freeing_;
    std::unique_ptr<QThread> freer_;
    std::atomic<std::int64_t> linesFreedElsewhere_{0};
    // Whether Qt may hold cursors into the current document besides the box's own.
    bool outsideCursors_ = false;
    // setTextInPieces is adding pieces: onContentChanged waits for the end.
    bool filling_ = false;

    bool redraw_ = true;
    QPixmap frozen_;
};

// Single-line edit box with a cue text shown while it is empty and has no focus.
class LineEdit : public Control<QLineEdit> {
public:
    LineEdit();

    void setCueText(const QString& cue);
    QString cueText() const { return cue_; }
    // Whether the cue is what the box shows now.
    bool isCueShown() const;

    // Raised with true when the box gains the keyboard focus, false when it loses it.
    Event<LineEdit&, bool> onFocusChanged;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString cue_;
};

}  // namespace ravmo::gui
