#include "amp/AttenuatorLabel.h"

void SetAttenuatorLabel(Works*) {}
