// The button bar and labels.
// Plug point: filled by the front-panel work.
#pragma once

struct Works;
struct TrxParams;

void LoadButtons(Works* works, const TrxParams* params);
