/*
 * Holds the shared, non-template code behind Control<Base>, working on plain QWidget references.
 * The identifier is kept as a dynamic property, whose presence also marks a control as created.
 * Colours are written to several palette roles at once, so one setter suits labels, fields and
 * buttons alike.
 */
#include "platform/gui/control.h"

#include <QPalette>
#include <QVariant>

#include "platform/gui/font.h"

namespace ravmo::gui {

namespace {
const char* const kIdProperty = "ravmoControlId";
}

void createControl(QWidget& control, QWidget* parent, const QRect& rect, int id) {
    // Reparenting hides a widget and clears its window type, so it is skipped when the parent is
    // unchanged; a form, already parentless, keeps its flags this way.
    if (parent != control.parentWidget()) {
        control.setParent(parent);
    }
    control.setGeometry(rect);
    control.setProperty(kIdProperty, id);
    // setFont sets this attribute, so a font chosen before creation is not overwritten.
    if (!control.testAttribute(Qt::WA_SetFont)) {
        control.setFont(defaultFont());
    }
    if (parent != nullptr) {
        control.show();
    }
}

int controlIdOf(const QWidget& control) {
    // A missing property converts to 0, which is also a form's identifier; use isControlCreated to
    // tell the two apart.
    return control.property(kIdProperty).toInt();
}

bool isControlCreated(const QWidget& control) {
    return control.property(kIdProperty).isValid();
}

void applyFontDescriptor(QWidget& control, QStringView descriptor) {
    control.setFont(fontFromDescriptor(descriptor));
}

void applyTextColour(QWidget& control, const QColor& colour) {
    // Starts from a copy of the current palette so that the background roles keep their colours.
    QPalette palette = control.palette();
    // Disabled too: a disabled control keeps its text readable on its own background.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    control.setPalette(palette);
}

void applyBackgroundColour(QWidget& control, const QColor& colour) {
    QPalette palette = control.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, colour);
        palette.setColor(group, QPalette::Base, colour);
        palette.setColor(group, QPalette::Button, colour);
    }
    control.setPalette(palette);
    // Without this a plain child widget would not paint its Window colour.
    control.setAutoFillBackground(true);
}

QColor textColourOf(const QWidget& control) {
    // One role is enough to read back, since applyTextColour gives all its roles the same colour.
    return control.palette().color(QPalette::Active, QPalette::WindowText);
}

QColor backgroundColourOf(const QWidget& control) {
    return control.palette().color(QPalette::Active, QPalette::Window);
}

}  // namespace ravmo::gui
