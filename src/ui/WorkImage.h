// The working screen's background: the meter picture of the view (or the
// plot frame), with the plot's horizontal scale for the two plot views.
#pragma once

struct Works;

// Chooses the picture by viewType (1 and 3 "img1", 2 "img3", with a "b"
// for the high-power model; 4 and 5 "m5a", full span or its middle half;
// any other view keeps the picture named before), loads it as the
// background and restores it into the back buffer. Outside work mode 1
// the transceiver's serial link is switched off.
void SetWorkImg(Works* works);
