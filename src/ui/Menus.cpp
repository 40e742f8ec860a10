#include "ui/Menus.h"

void InitMenuOrsa(Works*) {}
