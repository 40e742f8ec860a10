#include "ui/WorkImage.h"

#include <string>

#include "display/Fb.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "state/Works.h"

void SetWorkImg(Works* works) {
  const int view = works->core.viewType.load();
  const bool highPower = works->amp.ampModel.load() == '1';
  DisplayState& d = works->display;
  switch (view) {
    case 1:
    case 3:
      d.imageName.set(highPower ? "img1b" : "img1");
      break;
    case 2:
      d.imageName.set(highPower ? "img3b" : "img3");
      break;
    case 4:
      d.imageName.set("m5a");
      divX = 16;
      d.plotSpan = 160000;
      xRangeEnd = 854;
      break;
    case 5:
      d.imageName.set("m5a");
      divX = 8;
      d.plotSpan = 80000;
      xRangeEnd = 427;
      break;
    default:
      break;
  }
  getPng(works, 1);
  fbSetBack(d.fb);
  if (works->trx.modeWorkIdx.load() != 1) works->setup->serialLinkEnable = '0';
}
