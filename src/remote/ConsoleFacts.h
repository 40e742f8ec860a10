// What the console page must know of the station that its frames do not
// say, put into the page (index.html's mark) when it is served: the amplifier's rating (its
// meters scale to it, as the panel's do), whether the CAT relay runs, and
// the error tiles' texts by code.
#pragma once

#include <string>

struct Works;

// The facts as a JSON object:
// {"rating":60,"cat":true,"errors":[["HI SWR","error",3],...]}
// (texts escaped so that nothing in them can end the page's script).
std::string ConsoleFacts(Works* works);

// Appends text as a JSON string whose every byte outside printable ASCII,
// and every character that could close a tag or the string, is escaped.
void putJsonText(std::string& out, const char* text);

// True while the CAT relay runs: switched on and its port open.
bool CatRelayOn(Works* works);

// The facts that change while a console is connected ({"cat":false}), as a
// text frame to a standard client: at its first status frame, then
// whenever they change. The supervisor calls it after each status frame.
void sendConsoleLiveFacts(Works* works);
