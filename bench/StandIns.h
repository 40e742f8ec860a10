// Stand-ins for the commands of the board's system image. Each is a small
// POSIX shell script with the root written into it. Every one of them
//  - appends its command line (name and arguments, one line) to
//    var/log/commands.log, before anything else;
//  - fails with exit code N when var/bench/fail/NAME exists, holding
//    "N [TEXT]" (N defaults to 1; with TEXT only command lines containing it
//    fail), without doing or printing anything more;
//  - where it prints something, prints var/bench/out/NAME instead when that
//    file exists.
// mount keeps the read-only/read-write state of /opt/set in
// var/bench/optset.state and of / in var/bench/rootfs.state. sudo runs the
// station's own command of that name when there is one, whatever PATH says.
// Board paths in arguments may come with or without the root in front.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Station;

struct StandIn {
  const char* name;  // as logged and as named in var/bench/fail/
  const char* path;  // where the board has it, relative to the root
};

const std::vector<StandIn>& standIns();

// Writes (afresh) every stand-in under the root. 0, or -1 with *error set.
int writeStandIns(const std::filesystem::path& root, std::string* error);

// The control verbs behind "fail COMMAND [EXITCODE [TEXT]]", "unfail COMMAND",
// "mount-state [optset|root]" and "board cpu C GPU_C"; each returns the
// answer line.
std::string failStandIn(const Station& station, const std::vector<std::string>& args);
std::string unfailStandIn(const Station& station, const std::vector<std::string>& args);
std::string mountState(const Station& station, const std::vector<std::string>& args);
// "board cpu C GPU_C": the processor and graphics temperatures my_temp prints.
std::string boardTemperatures(const Station& station, const std::vector<std::string>& args);

}  // namespace bench
