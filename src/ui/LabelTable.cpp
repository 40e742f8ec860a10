#include "ui/LabelTable.h"

void SetButtonLabel(Works*, int, int, int, const char*) {}
