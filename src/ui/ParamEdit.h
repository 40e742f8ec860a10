// Parameter editing on the edit screen: the five edit keys act on the
// page selected in the menu, one small rule per page. Values change in
// memory at once; ENTER makes them permanent (setup.txt, the network
// settings) or performs the page's action.
#pragma once

#include <cstdint>

struct Works;

// Direction codes of the keys.
enum EditDirection : int {
  EDIT_ENTER = 0,
  EDIT_DOWN = 1,
  EDIT_UP = 2,
  EDIT_LEFT = 3,
  EDIT_RIGHT = 4,
};

// Applies one key to works->ui.menuPage; 1 when the key may repeat while
// held, else 0.
int ModifyParameter(Works* works, int direction);
// The octet editor of the address pages: 1/2 step the octet at the cursor
// (0 and 255 wrap into each other), 3/4 move the cursor (wrapping); the
// new cursor.
int ModifyIP(int direction, int cursor, uint8_t* octets);
// The memory table's cell editor: down (1) or up (0) on the cell at the
// table row and column.
void ModifytabAntenna(Works* works, int down);
// Factory default: every bank's files deleted, settings reset with a new
// remote password, saved and read back, the start-up burst sent again.
void FactoryDefault(Works* works);
