// Kept for code written before the split: include CodePage.h or Utf8.h, whichever is used.
#pragma once

#include "CodePage.h"
#include "Utf8.h"
