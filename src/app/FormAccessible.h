// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a screen reader meets it: a frame named by its caption.
#pragma once

// Makes every main window answer with the window role (QAccessible::Window), once per run.
void installFormAccessible();
