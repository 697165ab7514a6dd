#pragma once
// What every control of the kit can do: be created with a parent, a position and an
// identifier; take a font descriptor; take text and background colours.
//
// Controls are Qt widgets held by value by their owner. Settings made before `create`
// are kept by the widget and show once it is created.
#include <QColor>
#include <QRect>
#include <QStringView>
#include <QWidget>

namespace ravmo::gui {

// Where a control sits: its identifier, its rectangle in its parent, and the identifier of
// the control it sits in (0: directly on the form or page). A form's design is a table of
// these, which its create-children operation places its controls by.
struct Placement {
    int id;
    int left;
    int top;
    int width;
    int height;
    int parentId = 0;
    constexpr QRect rect() const { return QRect(left, top, width, height); }
};

inline QColor rgb(int red, int green, int blue) {
    return QColor(red, green, blue);
}

// Puts `control` into `parent` at `rect` with identifier `id`. A control without an
// explicit font gets the kit's default font (fonts are not inherited from the parent).
// A control with a parent is shown along with it; one without a parent stays hidden.
void createControl(QWidget& control, QWidget* parent, const QRect& rect, int id);
// 0 before the control is created.
int controlIdOf(const QWidget& control);
bool isControlCreated(const QWidget& control);

void applyFontDescriptor(QWidget& control, QStringView descriptor);
void applyTextColour(QWidget& control, const QColor& colour);
void applyBackgroundColour(QWidget& control, const QColor& colour);
QColor textColourOf(const QWidget& control);
QColor backgroundColourOf(const QWidget& control);

template <class Base>
class Control : public Base {
public:
    using Base::Base;

    void create(QWidget* parent, int left, int top, int width, int height, int id) {
        createControl(*this, parent, QRect(left, top, width, height), id);
    }
    void create(QWidget* parent, const Placement& at) {
        createControl(*this, parent, at.rect(), at.id);
    }
    int controlId() const { return controlIdOf(*this); }
    bool isCreated() const { return isControlCreated(*this); }

    void setFontDescriptor(QStringView descriptor) { applyFontDescriptor(*this, descriptor); }
    void setTextColour(const QColor& colour) { applyTextColour(*this, colour); }
    void setBackgroundColour(const QColor& colour) { applyBackgroundColour(*this, colour); }
    QColor textColour() const { return textColourOf(*this); }
    QColor backgroundColour() const { return backgroundColourOf(*this); }
};

}  // namespace ravmo::gui
