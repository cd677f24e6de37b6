// Kept for code written before the split: include FolderDialog.h or SaveDialog.h, whichever is
// used.
#pragma once

#include "FolderDialog.h"
#include "SaveDialog.h"
