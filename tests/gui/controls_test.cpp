// The custom controls: check box, icon button with its hover tracker, advanced edit box,
// picture box and contact-link button.
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QtTest>
#include <utility>
#include <vector>

#include "controls/check_box.h"
#include "controls/contact_link_button.h"
#include "controls/edit_field.h"
#include "controls/icon_button.h"
#include "controls/picture_box.h"
#include "gui_test_support.h"
#include "platform/gui/application.h"

namespace gui = ravmo::gui;

namespace {

// Expected colours: kNormal at rest, kHover under the pointer and for the edit box's line while it
// has the focus, kGrey when disabled.
const QColor kNormal(0, 136, 255);
const QColor kHover(255, 0, 0);
const QColor kGrey(192, 192, 192);

// Gives a null image if the resource can't be opened or decoded. initTestCase rejects null images
// for 500 to 505, so later comparisons can't succeed merely because both sides are null. An
// identifier outside that range needs a check of its own.
QImage embedded(int identifier) {
    QFile file(embeddedPicturePath(identifier));
    if (!file.open(QIODevice::ReadOnly)) {
        return QImage();
    }
    return QImage::fromData(file.readAll());
}

// Whether Qt has delivered the pointer to `global`: `target` and exactly those of its
// descendants that contain the point are under the mouse.
bool pointerReached(const QWidget& target, QPoint global) {
    if (!target.underMouse()) {
        return false;
    }
    for (const QWidget* child : target.findChildren<QWidget*>()) {
        const bool inside = child->rect().contains(child->mapFromGlobal(global));
        // Tests both directions: a child under the point that has not been entered yet, and a
        // child elsewhere that still counts as under the mouse because its leave is pending.
        // Hidden children are ignored.
        if (child->isVisible() && child->underMouse() != inside) {
            return false;
        }
    }
    return true;
}

// Moves the real cursor (offscreen or X11); the platform turns it into enter, leave and
// move events the way a person's mouse does. Waits until they have been handled.
void moveCursorTo(const QWidget& widget, QPoint local) {
    const QPoint global = widget.mapToGlobal(local);
    QCursor::setPos(global);
    // The whole window is checked, not just the widget, so the leave of the previously hovered
    // child has arrived too. A failing QVERIFY returns from this helper only: the test is marked
    // as failed, but the calling slot carries on.
    QVERIFY(QTest::qWaitFor([&] { return pointerReached(*widget.window(), global); }));
    QCoreApplication::processEvents();
}

QPoint centreOf(const QWidget& widget) {
    return widget.rect().center();
}

}  // namespace

// The slots share no state; the controls live on the stack of the slot that uses them. A parent is
// declared before its children, so that the children are destroyed first and detach themselves. In
// the other order the parent's destructor would delete objects that are on the stack.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots, and a failure here skips them. The sizes are
    // checked because later tests build on them: the natural-size test needs 500 to be larger than
    // its 24x24 box, and the contact button takes its default size from 502.
    void initTestCase() {
        gui::initializeApplication();
        for (int id = 500; id <= 505; ++id) {
            QVERIFY2(!embedded(id).isNull(), qPrintable(QString::number(id)));
        }
        QCOMPARE(embedded(500).size(), QSize(48, 48));
        QCOMPARE(embedded(501).size(), QSize(24, 24));
        QCOMPARE(embedded(502).size(), QSize(77, 22));
        QCOMPARE(embedded(503).size(), QSize(64, 64));
        QCOMPARE(embedded(504).size(), QSize(32, 32));
        QCOMPARE(embedded(505).size(), QSize(425, 123));
    }

    void checkBoxToggles() {
        QWidget page;
        rg_GaoJiXuanZeKuang box;
        box.create(&page, 8, 448, 136, 24, 103);
        box.setText(QStringLiteral("区分大小写"));
        int events = 0;
        // A failing QCOMPARE returns from the lambda before the increment, so a wrong source also
        // shows up as a wrong event count.
        box.onStateChanged.bind([&](rg_GaoJiXuanZeKuang& source) {
            QCOMPARE(&source, &box);
            ++events;
        });
        QCOMPARE(box.isChecked, 0);
        // Picture 501 is the unticked mark and 500 the ticked one. A click on the caption or on
        // the mark toggles the state, swaps the picture and raises one event.
        QCOMPARE(box.markPicture.image(), embedded(501));

        QTest::mouseClick(&box.captionLabel, Qt::LeftButton);
        QCOMPARE(box.isChecked, 1);
        QCOMPARE(events, 1);
        QCOMPARE(box.markPicture.image(), embedded(500));

        QTest::mouseClick(&box.markPicture, Qt::LeftButton);
        QCOMPARE(box.isChecked, 0);
        QCOMPARE(events, 2);
        QCOMPARE(box.markPicture.image(), embedded(501));

        // The program's own changes raise nothing.
        box.setChecked(1);
        // Setting the same value again must leave the box ticked; an implementation that toggled
        // would end at 0 here.
        box.setChecked(1);
        QCOMPARE(box.isChecked, 1);
        QCOMPARE(box.markPicture.image(), embedded(500));
        QCOMPARE(events, 2);

        // A press that ends outside is no click.
        QTest::mousePress(&box.captionLabel, Qt::LeftButton);
        // QTest sends the release straight to the label even though (-5, -5) lies outside it,
        // which is what a real label receives while it holds the mouse grab.
        QTest::mouseRelease(&box.captionLabel, Qt::LeftButton, {}, QPoint(-5, -5));
        QCOMPARE(events, 2);
    }

    void checkBoxLayout() {
        QWidget page;
        rg_GaoJiXuanZeKuang box;
        // Zero width and height ask for the default size, 120x32.
        box.create(&page, 0, 0, 0, 0, 1);
        QCOMPARE(box.size(), QSize(120, 32));
        QCOMPARE(box.markPicture.geometry(), QRect(4, 4, 24, 24));
        QCOMPARE(box.captionLabel.geometry(), QRect(32, 0, 80, 32));
        QCOMPARE(box.captionLabel.text(), QStringLiteral("选择框"));

        page.show();  // a hidden widget is laid out when it is shown
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The mark is a square of height - 8 at (4, 4), and the caption starts at x = height with
        // a width of width - height - 8. At 120x24 that gives a side of 16 and a caption 120 - 24
        // - 8 = 88 wide; at height 40, a side of 32 and a caption starting at 40.
        box.resize(120, 24);
        QCOMPARE(box.markPicture.geometry(), QRect(4, 4, 16, 16));
        QCOMPARE(box.captionLabel.geometry(), QRect(24, 0, 88, 24));
        box.resize(120, 40);
        QCOMPARE(box.markPicture.geometry(), QRect(4, 4, 32, 32));
        QCOMPARE(box.captionLabel.geometry().left(), 40);
    }

    void checkBoxOnWhite() {
        rg_GaoJiXuanZeKuang box;
        QCOMPARE(box.backgroundColour(), kNormal);
        // The white has to reach the caption label as well as the box. The text then takes the
        // blue that was the background until now, and would be unreadable on a label that had
        // stayed blue.
        box.useWhiteBackground();
        box.setTextColour(kNormal);
        QCOMPARE(box.backgroundColour(), QColor(Qt::white));
        QCOMPARE(box.captionLabel.backgroundColour(), QColor(Qt::white));
        QCOMPARE(box.captionLabel.textColour(), kNormal);
        QCOMPARE(box.textColour, kNormal);
    }

    // Hover, leave and disabled colours, with the pointer moved as a person would.
    void iconButtonColours() {
        QWidget window;
        window.resize(300, 200);
        rg_GaoJiTuBiaoAnNiu button;
        button.create(&window, 50, 50, 136, 32, 109);
        button.setText(QStringLiteral("去重复"));
        std::vector<std::pair<QWidget*, int>> notes;
        // Records every note and then passes it on to recolourOnHover, so the test can check the
        // number of notes and the resulting colours together.
        button.hoverTracker.onHoverChanged.bind([&](QWidget* w, std::int32_t entered) {
            notes.emplace_back(w, entered);
            button.recolourOnHover(w, entered);
        });
        // Parks the pointer far away so the window doesn't open beneath it. The move to (5, 5)
        // then enters the window but not the button, which starts at (50, 50), and the rest colour
        // is checked from a known state.
        QCursor::setPos(QPoint(2000, 2000));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        moveCursorTo(window, QPoint(5, 5));
        // The icon is a square as high as the button, and the caption takes the rest: 136 - 32 =
        // 104.
        QCOMPARE(button.iconPicture.geometry(), QRect(0, 0, 32, 32));
        QCOMPARE(button.captionLabel.geometry(), QRect(32, 0, 104, 32));
        QCOMPARE(button.currentColour(), kNormal);

        moveCursorTo(button.iconPicture, centreOf(button.iconPicture));
        QCOMPARE(button.currentColour(), kHover);
        QCOMPARE(button.iconPicture.backgroundColour(), kHover);
        QCOMPARE(notes.size(), size_t(1));
        QCOMPARE(notes[0].second, 1);

        // Icon to caption: still one hover area, no leave.
        moveCursorTo(button.captionLabel, centreOf(button.captionLabel));
        // Moving on within the caption must not report a second enter.
        moveCursorTo(button.captionLabel, QPoint(3, 3));
        QCOMPARE(button.currentColour(), kHover);
        QCOMPARE(notes.size(), size_t(1));

        // Out of the button: exactly one leave.
        moveCursorTo(window, QPoint(5, 5));
        QCOMPARE(button.currentColour(), kNormal);
        QCOMPARE(notes.size(), size_t(2));
        QCOMPARE(notes[1].second, 0);
        // Moving about outside must not report a second leave.
        moveCursorTo(window, QPoint(8, 9));
        QCOMPARE(notes.size(), size_t(2));

        // Disabled under the pointer: grey at once; enabled again there: the hover colour.
        moveCursorTo(button.captionLabel, centreOf(button.captionLabel));
        button.setDisabled(1);
        QCOMPARE(button.currentColour(), kGrey);
        QCOMPARE(button.iconPicture.backgroundColour(), kGrey);
        // Disabling also ends the tracking. Without that, the next move onto the icon could bring
        // back the hover colour on a grey button.
        QVERIFY(button.hoverTracker.trackedWindows.empty());
        moveCursorTo(button.iconPicture, QPoint(4, 4));
        QCOMPARE(button.currentColour(), kGrey);
        button.setDisabled(0);
        // The pointer has not moved since the button was enabled, so no enter event is due. The
        // button has to find out for itself that the pointer is over it.
        QCOMPARE(button.currentColour(), kHover);
        // Leaving without another move inside still restores the normal colour.
        moveCursorTo(window, QPoint(5, 5));
        QCOMPARE(button.currentColour(), kNormal);

        // Enabled again with the pointer outside: the normal colour.
        button.setDisabled(1);
        // The counterpart of the case above: enabling must not assume that the pointer is still
        // inside.
        button.setDisabled(0);
        QCOMPARE(button.currentColour(), kNormal);
    }

    void iconButtonClicks() {
        QWidget window;
        rg_GaoJiTuBiaoAnNiu button;
        button.create(&window, 0, 0, 80, 32, 105);
        int clicks = 0;
        button.onClick.bind([&](rg_GaoJiTuBiaoAnNiu& source) {
            QCOMPARE(&source, &button);
            ++clicks;
        });
        // The window is never shown; QTest delivers the events directly to the widgets. Both parts
        // have to raise the button's own onClick, with the button as source and not the child that
        // was hit.
        QTest::mouseClick(&button.captionLabel, Qt::LeftButton);
        QTest::mouseClick(&button.iconPicture, Qt::LeftButton);
        QCOMPARE(clicks, 2);
        button.setDisabled(1);
        // Disabling must reach the child widgets, because they receive the mouse events and Qt
        // ignores those for a disabled widget.
        QVERIFY(!button.captionLabel.isEnabled());
        QTest::mouseClick(&button.captionLabel, Qt::LeftButton);
        QTest::mouseClick(&button.iconPicture, Qt::LeftButton);
        QCOMPARE(clicks, 2);
        button.setDisabled(0);
        // The handler bound at the start must still be in place after a disable and enable.
        QTest::mouseClick(&button.captionLabel, Qt::LeftButton);
        QCOMPARE(clicks, 3);
    }

    void editFieldLayout() {
        QWidget page;
        rg_GaoJiBianJiKuang field;
        field.create(&page, 0, 0, 0, 0, 1);
        QCOMPARE(field.size(), QSize(311, 28));
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // At height 29 the last pixel row is the underline at y = 28, which leaves 28 rows for the
        // input. The input starts at x = 29, right of the icon, and is 552 - 29 = 523 wide. The
        // underline is 553 wide, one more than the field itself.
        field.resize(552, 29);
        QCOMPARE(field.inputEdit.geometry(), QRect(29, 0, 523, 28));
        QCOMPARE(field.iconPicture.geometry(), QRect(3, 3, 22, 22));
        QCOMPARE(field.underline.geometry(), QRect(0, 28, 553, 1));
        QCOMPARE(field.iconPicture.image(), embedded(504));
        // A frame would draw its own border around the input beside the separate underline.
        QVERIFY(!field.inputEdit.hasFrame());
    }

    // Tabbing in turns the line red, tabbing out blue; the cue shows only while the box is
    // empty and unfocused.
    void editFieldFocusAndCue() {
        QWidget window;
        window.resize(600, 200);
        // Qt's default tab order follows the order of creation, so the neighbours are created on
        // either side of the field: Tab goes from before to the field's input and then to after.
        // Moving these declarations changes what the key clicks below reach.
        QLineEdit before(&window);
        before.setGeometry(0, 0, 100, 24);
        rg_GaoJiBianJiKuang field;
        field.create(&window, 8, 112, 552, 29, 104);
        QLineEdit after(&window);
        after.setGeometry(0, 160, 100, 24);
        field.setCueText(QStringLiteral("请选择要去重复的文件..."));
        window.show();
        window.activateWindow();  // no window manager may be there to do it
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Puts the focus on a known widget outside the field, so that the first checks see the
        // unfocused state.
        before.setFocus();
        QCoreApplication::processEvents();

        QCOMPARE(field.lineColour(), kNormal);
        QVERIFY(field.inputEdit.isCueShown());
        QCOMPARE(field.inputEdit.placeholderText(), QStringLiteral("请选择要去重复的文件..."));

        QTest::keyClick(&before, Qt::Key_Tab);
        QVERIFY(field.inputEdit.hasFocus());
        QCOMPARE(field.lineColour(), kHover);
        QVERIFY(!field.inputEdit.isCueShown());

        QTest::keyClicks(&field.inputEdit, QStringLiteral("a.txt"));
        QCOMPARE(field.text(), QStringLiteral("a.txt"));
        QTest::keyClick(&field.inputEdit, Qt::Key_Tab);
        QVERIFY(after.hasFocus());
        QCOMPARE(field.lineColour(), kNormal);
        QVERIFY(!field.inputEdit.isCueShown());  // it holds text

        // The focus is now in the other box, so emptying the text from the program is enough to
        // bring the cue back.
        field.setText(QString());
        QVERIFY(field.inputEdit.isCueShown());
    }

    // Stretch 0 draws the picture at its own size: a 48x48 picture in a 24x24 box shows its
    // top-left quarter over whatever lies beneath (no fill).
    void pictureBoxDrawsNaturalSize() {
        QWidget parent;
        QPalette palette = parent.palette();
        // Magenta makes the background stand out wherever the picture lets it through; a box that
        // filled its own area would differ from the expected image.
        palette.setColor(QPalette::Window, QColor(255, 0, 255));
        parent.setPalette(palette);
        rg_GaoJiTuPianKuang2 box;
        box.create(&parent, 0, 0, 24, 24, 1);
        box.setImageFromResource(500);
        // Both images are brought to the same format, because the comparison is meant to be about
        // pixels and not about how they are stored.
        const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32);

        QImage expected(24, 24, QImage::Format_RGB32);
        expected.fill(QColor(255, 0, 255));
        QPainter painter(&expected);
        // Drawn unscaled at the origin and clipped by the 24x24 target, which leaves the top-left
        // quarter of the 48x48 picture.
        painter.drawImage(QPoint(0, 0), embedded(500));
        painter.end();
        QCOMPARE(shown, expected);

        // Empty data must leave the current picture in place, not blank the box.
        box.setImageFromBytes(QByteArray());
        QCOMPARE(box.image(), embedded(500));
    }

    // A page-like sample of every control, saved for a person to look at.
    void gallery() {
        QWidget page;
        page.resize(420, 200);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, Qt::white);
        page.setPalette(palette);
        page.setAutoFillBackground(true);
        rg_GaoJiXuanZeKuang ticked;
        ticked.create(&page, 8, 8, 136, 24, 1);
        ticked.useWhiteBackground();
        ticked.setTextColour(kNormal);
        ticked.setText(QStringLiteral("显示出现次数"));
        ticked.setChecked(1);
        rg_GaoJiXuanZeKuang crossed;
        crossed.create(&page, 152, 8, 136, 24, 2);
        crossed.setText(QStringLiteral("区分大小写"));
        rg_GaoJiTuBiaoAnNiu button;
        button.create(&page, 8, 48, 112, 32, 3);
        button.setText(QStringLiteral("去重复"));
        rg_GaoJiTuBiaoAnNiu greyed;
        greyed.create(&page, 136, 48, 80, 32, 4);
        greyed.setText(QStringLiteral("选择"));
        greyed.setDisabled(1);
        rg_GaoJiBianJiKuang field;
        field.create(&page, 8, 100, 400, 29, 5);
        field.setCueText(QStringLiteral("请选择要去重复的文件..."));
        rg_GaoJiQQLianJiAnNiu badge;
        badge.create(&page, 8, 150, 0, 0, 6);
        QCursor::setPos(QPoint(2000, 2000));  // keep the pointer off the buttons
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        const QImage shot = page.grab().toImage();
        QVERIFY(QDir().mkpath(QStringLiteral(RAVMO_SCREENSHOT_DIR)));
        // Saved before the colour checks, so a failing check still leaves a picture to look at.
        QVERIFY(shot.save(QStringLiteral(RAVMO_SCREENSHOT_DIR "/controls.png")));
        // Samples are given as control origin plus offset. (108, 50) lies 100 to the right and 2
        // below the first button's corner, in the caption part, which starts at 8 + 32 = 40. The
        // second sample does the same for the disabled button.
        QCOMPARE(QColor(shot.pixel(8 + 100, 48 + 2)), kNormal);
        QCOMPARE(QColor(shot.pixel(136 + 70, 48 + 2)), kGrey);
        // The first focusable control of an active window has the focus: the line is red.
        QCOMPARE(QColor(shot.pixel(8 + 200, 100 + 28)),
                 field.inputEdit.hasFocus() ? kHover : kNormal);
    }

    void contactButtonWithoutNumber() {
        // Declared first so that it is in place before any click and outlives the button. It
        // collects the messages and addresses that the button asks for.
        ravmo::guitest::SeamRecorder recorder;
        QWidget window;
        rg_GaoJiQQLianJiAnNiu button;
        button.create(&window, 728, 27, 76, 22, 105);
        // Kind 2 opens nothing when a number is set, yet it shows the message here like the
        // others: the missing number is dealt with before the kind is looked at.
        for (int kind : {0, 1, 2}) {
            button.linkKind = kind;
            QTest::mouseClick(&button, Qt::LeftButton);
        }
        QCOMPARE(recorder.messages.size(), size_t(3));
        for (const auto& message : recorder.messages) {
            QCOMPARE(message.text, QStringLiteral("请先设置QQ号!"));
            QCOMPARE(message.title, QStringLiteral("信息:"));
            QCOMPARE(message.buttons, gui::MessageButtons::Ok);
            // The message must be given an owner window, so that it belongs to the page that holds
            // the button.
            QVERIFY(message.hadOwner);
        }
        QVERIFY(recorder.addresses.empty());
    }

    void contactButtonLinks_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("address");  // empty: nothing opened
        QTest::newRow("web chat") << "10000" << 0
                                  << "https://wpa.qq.com/msgrd?v=3&uin=10000&site=qq&menu=yes";
        QTest::newRow("add contact")
            << "10000" << 1
            << "tencent://AddContact/?fromId=45&fromSubId=1&subcmd=all&uin=10000"
               "&website=www.example.com";
        // Kinds other than 0 and 1 do nothing at all: no address is opened, and the test below
        // also requires that no message appears.
        QTest::newRow("no such kind") << "10000" << 2 << "";
        QTest::newRow("negative kind") << "10000" << -1 << "";
        // The number is percent-encoded before it goes into the address: & becomes %26 and =
        // becomes %3D. The whole of "1&menu=no" therefore stays the value of uin, and the address
        // keeps its own menu=yes.
        QTest::newRow("number cannot add keys")
            << "1&menu=no" << 0
            << "https://wpa.qq.com/msgrd?v=3&uin=1%26menu%3Dno&site=qq&menu=yes";
    }
    void contactButtonLinks() {
        QFETCH(QString, number);
        QFETCH(int, kind);
        QFETCH(QString, address);
        ravmo::guitest::SeamRecorder recorder;
        QWidget window;
        rg_GaoJiQQLianJiAnNiu button;
        button.create(&window, 0, 0, 0, 0, 105);
        // With zero width and height the button takes 77x22, the size of picture 502.
        QCOMPARE(button.size(), QSize(77, 22));
        button.contactNumber = number;
        button.linkKind = kind;
        QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(recorder.messages.empty());
        if (address.isEmpty()) {
            QVERIFY(recorder.addresses.empty());
        } else {
            // Comparing the whole list also proves that one click opens exactly one address.
            QCOMPARE(recorder.addresses, std::vector<QString>{address});
        }
    }
};

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
