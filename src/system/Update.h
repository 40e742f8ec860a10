// Software update: the update scripts and their verdict, the marker files,
// the remote service shell, and the start-up cleanup thread.
// Plug point: filled by the system-information work.
#pragma once

struct Works;

// The normal and the service update; 0 for success, the script's error
// code, or -1 when it printed no verdict.
int ReadSystemGetpack(Works* works);
int ReadSystemGetpack2(Works* works);
// Removes the update mechanism's two marker files.
void DeleteLastGoodLink();
// Starts the remote service shell and waits for it.
void RemoteConnection();
void AggFWThread(Works* works);
