// SPDX-License-Identifier: GPL-3.0-or-later
// Work that the window's first picture should not wait for, done right after it.
#pragma once

#include <functional>

class QWidget;

// Runs `then` on the window's thread once `window` (or a control in it) has been painted the
// first time and that picture has been handed to the window system; nothing if the window is
// destroyed before.
void afterFirstPicture(QWidget& window, std::function<void()> then);
