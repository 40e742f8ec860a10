#include "config/Banks.h"

void LoadNameVELMAR(Works*) {}
void LoadAllBankTable(Works*, int) {}
