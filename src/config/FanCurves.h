// Fan curves (ventola.txt, ventolaSSB.txt, ventolaDIG.txt).
// Plug point: filled by the thermal-control work.
#pragma once

struct Works;

void ReadVentolaFile(Works* works, int curve);
