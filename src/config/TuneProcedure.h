// Which search the TUNE key runs: the complete procedure (the default), the
// wide search or the model search. Kept in a file of its own,
// /opt/set/tune_search.txt ("complete", "wide" or "model"), so that
// setup.txt keeps its lines.
#pragma once

struct Works;

inline constexpr const char* TUNE_PROCEDURE_PATH = "/opt/set/tune_search.txt";
inline constexpr int TUNE_PROCEDURE_COMPLETE = 0;
inline constexpr int TUNE_PROCEDURE_WIDE = 1;
inline constexpr int TUNE_PROCEDURE_MODEL = 2;
inline constexpr int TUNE_PROCEDURES = 3;

// The file into works->tuner.tuneProcedure; a missing file, or a word
// other than the three, means the complete procedure (logged when unknown).
void LoadTuneProcedure(Works* works);
// Saves works->tuner.tuneProcedure through the save helper. Returns 0 when saved.
int SaveTuneProcedure(Works* works);
// The menu's name of a procedure: "Complete", "Wide" or "Model".
const char* TuneProcedureName(int procedure);
