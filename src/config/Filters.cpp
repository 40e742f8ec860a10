#include "config/Filters.h"

void LoadTabFiltri(Works*) {}
