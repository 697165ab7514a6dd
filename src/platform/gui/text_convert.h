#pragma once
// Between the core's UTF-16 text and Qt's (both UTF-16: a copy, never a conversion).
#include <QString>

#include "platform/runtime/text.h"

namespace ravmo::gui {

inline QString toQString(TextView text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

inline Text toText(const QString& text) {
    return Text(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

}  // namespace ravmo::gui
