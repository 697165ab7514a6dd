#pragma once
// The GUI kit in one include.
#include "platform/gui/application.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/container.h"
#include "platform/gui/control.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/edit_box.h"
#include "platform/gui/event.h"
#include "platform/gui/font.h"
#include "platform/gui/label.h"
#include "platform/gui/tab_control.h"
#include "platform/gui/text_convert.h"
