// Band calibration (config.txt) and calibration offsets (config_offset.txt).
// Plug point: filled by the amplifier-link work.
#pragma once

struct Works;

void LoadConfigOffsetFile(Works* works);
void ReadConfigFile(Works* works);
