// Writes one line of a button label in the label table of a screen. The
// label writers of other subsystems (the tuner's mode key on the manual
// tuning page) come here rather than to the screen composition, which in
// turn reads them.
// Plug point: the label table arrives with the front-panel work; until
// then nothing is written.
#pragma once

struct Works;

// screen: the key dispatcher's screen number; button 1..6; line 0 (first)
// or 1 (second).
void SetButtonLabel(Works* works, int screen, int button, int line, const char* text);

// The amplifier-bypass text on the ATU key of the tune screen ("Off" when
// the band logic takes the amplifier out of stand-by, "On" when it puts it
// in); the screen's next refresh shows the tuner state there again.
void LabelByPassOrsa(Works* works, const char* text);
