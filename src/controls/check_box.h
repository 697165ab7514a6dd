#pragma once
// rg_GaoJiXuanZeKuang: a tick-or-cross picture followed by a caption; clicking either toggles.
#include <QColor>
#include <QString>
#include <QStringView>
#include <cstdint>

#include "controls/focus_mark.h"
#include "controls/picture_box.h"
#include "platform/gui/container.h"
#include "platform/gui/event.h"
#include "platform/gui/label.h"

class rg_GaoJiXuanZeKuang : public ravmo::gui::Container {
public:
    static constexpr int kTickPicture = 500;
    static constexpr int kCrossPicture = 501;

    rg_GaoJiXuanZeKuang();

    int designWidth() const override { return 120; }
    int designHeight() const override { return 32; }

    rg_GaoJiTuPianKuang2 markPicture;
    ravmo::gui::Label captionLabel;
    std::int32_t isChecked = 0;
    QColor textColour{255, 255, 255};
    // Raised after every toggle by the user, with the check box as source.
    ravmo::gui::Event<rg_GaoJiXuanZeKuang&> onStateChanged;

    // Shows the tick (flag != 0) or the cross; raises nothing.
    void setChecked(std::int32_t flag);
    // Caption and container on white.
    void useWhiteBackground();
    // The caption's text colour, kept in `textColour` too.
    void setTextColour(const QColor& colour);

    void setText(const QString& caption) { captionLabel.setText(caption); }
    QString text() const { return captionLabel.text(); }
    void setFontDescriptor(QStringView descriptor) { captionLabel.setFontDescriptor(descriptor); }

    // Shown while the box has the keyboard focus; Space or Enter then toggles it.
    ravmo::controls::FocusMark focusMark{this};

protected:
    void createChildren() override;
    void layoutChildren(int width, int height) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void toggleByUser();
};
