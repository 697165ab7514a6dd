#pragma once
// rg_GaoJiTuBiaoAnNiu: a square icon and a caption on a coloured ground that turns the hover
// colour while the pointer is over the button and grey while it is disabled.
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringView>
#include <cstdint>

#include "controls/focus_mark.h"
#include "controls/hover_tracker.h"
#include "controls/picture_box.h"
#include "platform/gui/container.h"
#include "platform/gui/event.h"
#include "platform/gui/label.h"

class rg_GaoJiTuBiaoAnNiu : public ravmo::gui::Container {
public:
    static constexpr int kIconPicture = 503;

    rg_GaoJiTuBiaoAnNiu();
    ~rg_GaoJiTuBiaoAnNiu() override;

    int designWidth() const override { return 120; }
    int designHeight() const override { return 40; }

    ravmo::gui::Label captionLabel;
    rg_GaoJiTuPianKuang2 iconPicture;
    std::int32_t disabled = 0;
    QColor disabledColour{192, 192, 192};
    QColor hoverColour{255, 0, 0};
    QColor normalColour{0, 136, 255};
    rg_ZuJianShuBiaoYiDongLei hoverTracker;
    // Raised when the caption or the icon is clicked, with the button as source.
    ravmo::gui::Event<rg_GaoJiTuBiaoAnNiu&> onClick;

    void setDisabled(std::int32_t flag);

    void setText(const QString& caption) { captionLabel.setText(caption); }
    QString text() const { return captionLabel.text(); }
    void setFontDescriptor(QStringView descriptor) { captionLabel.setFontDescriptor(descriptor); }

    // The colour the caption and the icon show now.
    QColor currentColour() const;
    // What `hoverTracker` raises: the hover colour on entering, the normal one on leaving.
    void recolourOnHover(QWidget* window, std::int32_t entered);

    // Shown while the button has the keyboard focus; Space or Enter then clicks it.
    ravmo::controls::FocusMark focusMark{this};

protected:
    void createChildren() override;
    void layoutChildren(int width, int height) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showColour(const QColor& colour);
};
