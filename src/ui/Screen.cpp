#include "ui/Screen.h"

void LoadButtons(Works*, const TrxParams*) {}
