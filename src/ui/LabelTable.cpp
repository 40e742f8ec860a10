#include "ui/LabelTable.h"

void SetButtonLabel(Works*, int, int, int, const char*) {}

namespace {
constexpr int SCREEN_TUNE = 3;
constexpr int BUTTON_ATU = 4;
}  // namespace

void LabelByPassOrsa(Works* works, const char* text) { SetButtonLabel(works, SCREEN_TUNE, BUTTON_ATU, 1, text); }
