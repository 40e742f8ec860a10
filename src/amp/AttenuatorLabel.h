// The attenuator key's label on the main screen: "  StdBy" while the
// amplifier is in stand-by, else "  <n>dB". The link calls it when the
// controller forces another attenuator; nothing while another screen is
// shown (the main screen rewrites it when it comes back).
#pragma once

struct Works;

void SetAttenuatorLabel(Works* works);
