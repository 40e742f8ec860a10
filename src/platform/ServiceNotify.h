// Messages to the service manager (its notification socket, named by
// NOTIFY_SOCKET in the environment it starts the program with: a datagram
// a message, as systemd documents it). Without a
// manager (the bench, the tests) there is no socket and they do nothing.
#pragma once

#include <cstdint>

// The watchdog time the manager asked for (WATCHDOG_USEC), in ms; 0 none.
uint64_t serviceWatchdogMs();
// Each returns 1 when the message was sent, 0 without a manager, -1 on error.
int serviceNotifyReady();
int serviceWatchdogPing();
int serviceNotifyStopping();
