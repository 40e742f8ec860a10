#include "ui/WorkImage.h"

#include <string>

#include "display/Fb.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "state/Works.h"

namespace {

// The plot's picture and its horizontal scale: grid divisions, span (Hz),
// the last entry of the line drawn.
void plotFrame(DisplayState& d, int divisions, int span, int lastX) {
  d.imageName.set("m5a");
  divX = divisions;
  d.plotSpan = span;
  xRangeEnd = lastX;
}

}  // namespace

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
      plotFrame(d, 16, 160000, 854);
      break;
    case 5:
      // The middle half of the line, twice as wide.
      plotFrame(d, 8, 80000, 427);
      break;
    default:
      break;
  }
  getPng(works, 1);
  fbSetBack(d.fb);
  if (works->trx.modeWorkIdx.load() != 1) works->setup->serialLinkEnable = '0';
}
