#include "amp/Thermal.h"

void searchPercentVentola(Works*) {}
void GestTemperatureFunction(Works*, int, int, int, float, float) {}
void LogTempFunction(Works*, int) {}
