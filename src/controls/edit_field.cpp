/*
 * Assembles an edit box, an icon and a thin label that serves as the line beneath them, and
 * connects their events. A focus change in the edit box recolours the line, and a click on the
 * icon is raised again as onIconClick with the whole control as source.
 */
#include "controls/edit_field.h"

namespace gui = ravmo::gui;

rg_GaoJiBianJiKuang::rg_GaoJiBianJiKuang() {
    const QColor white(255, 255, 255);
    setBackgroundColour(white);
    inputEdit.setFrame(false);
    inputEdit.setBackgroundColour(white);
    inputEdit.setFontDescriptor(u"微软雅黑, 15, 0, 0, 0, 0, 0");
    inputEdit.setCueText(QStringLiteral("请输入内容.."));
    iconPicture.setImageFromResource(kIconPicture);
    iconPicture.setStretch(true);
    iconPicture.setBackgroundColour(white);
    iconPicture.setFillBackground(true);
    underline.setBackgroundColour(normalColour);

    inputEdit.onFocusChanged.bind([this](gui::LineEdit&, bool focused) {
        // Both colours are read when the focus changes, so a newly assigned colour shows only at
        // the next change.
        underline.setBackgroundColour(focused ? focusColour : normalColour);
        underline.update();
    });
    iconPicture.onClick.bind([this](rg_GaoJiTuPianKuang2&) { onIconClick.raise(*this); });
}

void rg_GaoJiBianJiKuang::createChildren() {
    inputEdit.create(this, 26, 0, 285, 26, 101);
    iconPicture.create(this, 3, 3, 20, 20, 102);
    underline.create(this, 0, 27, 311, 1, 103);
}

void rg_GaoJiBianJiKuang::layoutChildren(int width, int height) {
    // At height 28 the edit box starts at x = 28 and is 27 high, which leaves the row at y = 27
    // for the line.
    inputEdit.setGeometry(height, 0, width - height, height - 1);
    iconPicture.setGeometry(3, 3, height - 7, height - 7);
    underline.setGeometry(0, height - 1, width + 1, 1);
}
