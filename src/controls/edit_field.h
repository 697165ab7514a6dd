#pragma once
// rg_GaoJiBianJiKuang: a borderless single-line edit box with an icon on its left and a
// one-pixel line under it that is red while the box has the keyboard focus.
#include <QColor>
#include <QString>

#include "controls/picture_box.h"
#include "platform/gui/container.h"
#include "platform/gui/edit_box.h"
#include "platform/gui/event.h"
#include "platform/gui/label.h"

class rg_GaoJiBianJiKuang : public ravmo::gui::Container {
public:
    static constexpr int kIconPicture = 504;

    rg_GaoJiBianJiKuang();

    int designWidth() const override { return 311; }
    int designHeight() const override { return 28; }

    ravmo::gui::LineEdit inputEdit;
    rg_GaoJiTuPianKuang2 iconPicture;
    ravmo::gui::Label underline;
    QColor focusColour{255, 0, 0};
    QColor normalColour{0, 136, 255};
    ravmo::gui::Event<rg_GaoJiBianJiKuang&> onIconClick;

    void setText(const QString& text) { inputEdit.setText(text); }
    QString text() const { return inputEdit.text(); }
    void setCueText(const QString& cue) { inputEdit.setCueText(cue); }
    QString cueText() const { return inputEdit.cueText(); }
    void setEnabled(bool enabled) { inputEdit.setEnabled(enabled); }
    bool isEnabled() const { return inputEdit.isEnabled(); }

    QColor lineColour() const { return underline.backgroundColour(); }

protected:
    void createChildren() override;
    void layoutChildren(int width, int height) override;
};
