// Remote operation's own settings, each a file of its own under /opt/set
// so that setup.txt keeps its lines:
// - remote_tx_timeout.txt: the seconds a transmission the remote client
//   started may last before the station releases it (default 180);
// - remote_control.txt: "on" (the default) or "off"; off, the console
//   shows the panel's screen but its presses and controls are refused.
#pragma once

struct Works;

inline constexpr const char* REMOTE_TX_TIMEOUT_PATH = "/opt/set/remote_tx_timeout.txt";
inline constexpr const char* REMOTE_CONTROL_PATH = "/opt/set/remote_control.txt";
inline constexpr int REMOTE_TX_TIMEOUT_DEFAULT_S = 180;
inline constexpr int REMOTE_TX_TIMEOUT_MIN_S = 5;
inline constexpr int REMOTE_TX_TIMEOUT_MAX_S = 3600;

// Both files into works->remote (txTimeoutS, remoteControlOn). A missing
// file means the default; a value that is not one of the file's is logged
// and the default used.
void LoadRemoteOperation(Works* works);
