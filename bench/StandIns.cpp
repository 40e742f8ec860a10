#include "StandIns.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Common head of every stand-in: @ROOT@ and @NAME@ are filled in.
constexpr std::string_view kHead = R"SH(#!/bin/sh
# Bench stand-in for the board's @NAME@, written by hfamp-bench at every start
# of the station. It logs its command line, fails when told to, then answers
# as the board's command would.
ROOT=@ROOT@
# hfamp runs its commands with PATH=$ROOT/bin alone; the stand-ins
# themselves use the host's everyday tools (cat, tr, mv).
PATH="$ROOT/bin:/usr/local/bin:/usr/bin:/bin"
export PATH
B="$ROOT/var/bench"
line=@NAME@
for a in "$@"; do line="$line $a"; done
case $line in *'
'*) line=$(printf '%s' "$line" | tr '\n' ' ') ;; esac
printf '%s\n' "$line" >>"$ROOT/var/log/commands.log"
if [ -f "$B/fail/@NAME@" ]; then
    code=1 match=
    read -r code match <"$B/fail/@NAME@" || :
    case $code in '' | *[!0-9]*) code=1 ;; esac
    case $line in *"$match"*) exit "$code" ;; esac
fi
)SH";

// Printed instead of the usual output when the test has put one there.
constexpr std::string_view kOutput = R"SH(if [ -f "$B/out/@NAME@" ]; then cat "$B/out/@NAME@"; exit 0; fi
)SH";

// The controller remounts /opt/set and / ("mount -o remount defaults,rw
// /opt/set", "mount -v -n -o remount -r /opt/set", "mount -o remount
// defaults,ro /"); the option list may come after -o or as a word of its own.
// Paths come as the board's or already prefixed with the root.
constexpr std::string_view kMount = R"SH(remount='' flag='' opt='' target='' verbose=''
options() {
    oldifs=$IFS; IFS=,
    set -f
    for o in $1; do
        case $o in
            remount) remount=1 ;;
            rw | defaults) opt=rw ;;
            ro) opt=ro ;;
        esac
    done
    set +f; IFS=$oldifs
}
while [ $# -gt 0 ]; do
    case $1 in
        -o) [ $# -gt 1 ] || { echo "mount: option requires an argument -- 'o'" >&2; exit 1; }
            shift; options "$1" ;;
        -o*) options "${1#-o}" ;;
        -r | --read-only) flag=ro ;;
        -w | --rw | --read-write) flag=rw ;;
        -v | --verbose) verbose=1 ;;
        -*) ;;
        /*) target=$1 ;;
        *) options "$1" ;;
    esac
    shift
done
mode=${flag:-$opt}
if [ -z "$target" ]; then
    r=$(cat "$B/rootfs.state" 2>/dev/null)
    s=$(cat "$B/optset.state" 2>/dev/null)
    printf '/dev/mmcblk0p2 on / type ext4 (%s,noatime)\n' "${r:-ro}"
    printf '/dev/mmcblk0p3 on /opt/set type ext4 (%s,noatime)\n' "${s:-ro}"
    exit 0
fi
[ -n "$remount" ] || exit 0
case $target in
    /opt/set | /opt/set/ | "$ROOT/opt/set" | "$ROOT/opt/set/") fsname=optset ;;
    / | "$ROOT" | "$ROOT/") fsname=rootfs ;;
    *) echo "mount: $target: not mounted." >&2; exit 32 ;;
esac
if [ -n "$mode" ]; then
    printf '%s\n' "$mode" >"$B/$fsname.state.$$" && mv -f "$B/$fsname.state.$$" "$B/$fsname.state"
    if [ -n "$verbose" ]; then
        if [ "$mode" = ro ]; then what=read-only; else what=read-write; fi
        echo "mount: $target remounted $what"
    fi
fi
exit 0
)SH";

constexpr std::string_view kSudo = R"SH(while [ $# -gt 0 ]; do
    case $1 in
        -u | -g | -p | -C) if [ $# -gt 1 ]; then shift 2; else shift; fi ;;
        --) shift; break ;;
        -*) shift ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: sudo command" >&2; exit 1; }
# The station's own commands first, even when PATH does not lead to them:
# a real ifdown or reboot must never run from here.
cmd=$1
shift
case $cmd in
    "$ROOT"/*) ;;
    /*) [ -x "$ROOT$cmd" ] && cmd=$ROOT$cmd ;;
    */*) ;;
    *) [ -x "$ROOT/bin/$cmd" ] && cmd=$ROOT/bin/$cmd ;;
esac
exec "$cmd" "$@"
)SH";

constexpr std::string_view kDone = "exit 0\n";

constexpr std::string_view kLsusb = R"SH(cat <<'EOF'
Bus 001 Device 003: ID 0424:ec00 Microchip Technology, Inc. (formerly SMSC) SMSC9512/9514 Fast Ethernet Adapter
Bus 001 Device 002: ID 0424:9514 Microchip Technology, Inc. (formerly SMSC) SMC9514 Hub
Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub
EOF
# What the bench's peers plug in, as the station's sysfs tree holds it.
n=4
for d in "$ROOT"/sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] && [ -f "$d/idProduct" ] || continue
    read -r v <"$d/idVendor"; read -r p <"$d/idProduct"
    t=''; [ -f "$d/product" ] && read -r t <"$d/product"
    printf 'Bus 001 Device %03d: ID %s:%s %s\n' "$n" "$v" "$p" "$t"
    n=$((n + 1))
done
)SH";

// Line 0 is read as the processor's temperature in degrees; line 1 as the
// graphics processor's, four characters after the five-character "temp=".
constexpr std::string_view kMyTemp = R"SH(cpu='' gpu=''
[ -f "$B/board_temp" ] && { read -r cpu gpu _ <"$B/board_temp" || :; }
printf "%s\ntemp=%s'C\n" "${cpu:-45.0}" "${gpu:-47.0}"
)SH";

// Line 0: newest software "MM.mmm", spaces, newest firmware "MMM.mmm";
// line 1: the connection text of the information page. By default the
// newest software is the controller's own, so no update is offered;
// "system versions SW FW" and "system link up|down" change that.
constexpr std::string_view kMyRumo = R"SH(sw=01.026 fw=001.000 link=up
[ -f "$B/rumo_versions" ] && { read -r sw fw _ <"$B/rumo_versions" || :; }
[ -f "$B/rumo_link" ] && { read -r link _ <"$B/rumo_link" || :; }
printf '%s   %s\n' "$sw" "$fw"
if [ "$link" = down ]; then echo 'No Conn'; else echo 'Connected'; fi
)SH";

// The update scripts print what "system update" chose (var/bench/out/NAME,
// shown above); without a choice they succeed after a progress line.
constexpr std::string_view kUpdate = R"SH(echo 'Downloading package... done'
echo 'ALLOK'
)SH";

constexpr std::string_view kStatus = R"SH(r=$(cat "$B/rootfs.state" 2>/dev/null)
s=$(cat "$B/optset.state" 2>/dev/null)
cpu='' gpu=''
[ -f "$B/board_temp" ] && { read -r cpu gpu _ <"$B/board_temp" || :; }
read -r up _ </proc/uptime || up=0
echo "host:       $(uname -n) (bench station)"
echo "uptime:     ${up%.*} s"
echo "/:          ${r:-ro}"
echo "/opt/set:   ${s:-ro}"
echo "cpu temp:   ${cpu:-45.0} 'C"
echo "gpu temp:   ${gpu:-47.0} 'C"
)SH";

// The picture goes where the controller asked, inside the root: what the
// screen shows now, as the bench's snapshot writes it.
constexpr std::string_view kFbgrab = R"SH(out=
for a in "$@"; do case $a in -*) ;; *) out=$a ;; esac; done
[ -n "$out" ] || exit 0
case $out in "$ROOT"/*) ;; /*) out=$ROOT$out ;; esac
mkdir -p "$(dirname "$out")" && exec @BENCH@ snapshot "$ROOT" "$out"
)SH";

// The board's echo, as the controller uses it: -n and -e before the text.
constexpr std::string_view kEcho = R"SH(nl=1 esc=
while [ $# -gt 0 ]; do
    case $1 in
        -n) nl= ;;
        -e) esc=1 ;;
        -E) esc= ;;
        -ne | -en) nl= esc=1 ;;
        *) break ;;
    esac
    shift
done
if [ -n "$esc" ]; then printf '%b' "$*"; else printf '%s' "$*"; fi
[ -z "$nl" ] || printf '\n'
)SH";

// The board's rm, as the controller uses it to reset a bank ("rm -f
// 'ROOT/opt/set/...'"): it removes files inside the root only, so that a
// path from outside it can never delete a file of the development machine.
// The board's image has the everyday grep and wc that the remote checks
// pipe lsusb through ("lsusb|grep 0d8c:01af |wc -l"); here they are the
// host's own, found by absolute path (this file is first on PATH).
constexpr std::string_view kGrep = R"SH(for t in /usr/bin/grep /bin/grep; do [ -x "$t" ] && exec "$t" "$@"; done
echo "grep: not on this machine" >&2
exit 2
)SH";

constexpr std::string_view kWc = R"SH(for t in /usr/bin/wc /bin/wc; do [ -x "$t" ] && exec "$t" "$@"; done
echo "wc: not on this machine" >&2
exit 2
)SH";

constexpr std::string_view kRm = R"SH(for a in "$@"; do
    case $a in
        -*) continue ;;
        /*) p=$a ;;
        *) p=$(pwd)/$a ;;
    esac
    case $p in
        *'/../'* | *'/..') echo "rm: $a: outside the station" >&2; exit 1 ;;
        "$ROOT"/?*) ;;
        *) echo "rm: $a: outside the station" >&2; exit 1 ;;
    esac
done
exec /bin/rm "$@"
)SH";

struct Script {
  StandIn where;
  std::string_view body;
  bool printsOutput;
};

// Commands the controller names by an absolute board path are there too;
// each also lives in bin/, where a rooted run looks for every command.
const Script kScripts[] = {
    {{"mount", "bin/mount"}, kMount, false},
    {{"sudo", "bin/sudo"}, kSudo, false},
    {{"ifdown", "bin/ifdown"}, kDone, false},
    {{"ifup", "bin/ifup"}, kDone, false},
    {{"reboot", "bin/reboot"}, kDone, false},
    {{"reboot", "sbin/reboot"}, kDone, false},
    {{"lsusb", "bin/lsusb"}, kLsusb, true},
    {{"my_temp", "bin/my_temp"}, kMyTemp, true},
    {{"my_rumo", "bin/my_rumo"}, kMyRumo, true},
    {{"status", "bin/status"}, kStatus, true},
    {{"myamixer", "usr/bin/myamixer"}, kDone, true},
    {{"fbgrab", "usr/bin/fbgrab"}, kFbgrab, false},
    {{"fbgrab", "bin/fbgrab"}, kFbgrab, false},
    {{"stty", "bin/stty"}, kDone, false},
    {{"tput", "usr/bin/tput"}, kDone, false},
    {{"tput", "bin/tput"}, kDone, false},
    {{"echo", "bin/echo"}, kEcho, false},
    {{"rm", "bin/rm"}, kRm, false},
    {{"grep", "bin/grep"}, kGrep, false},
    {{"wc", "bin/wc"}, kWc, false},
    {{"getpack.sh", "opt/Velmar/getpack.sh"}, kUpdate, true},
    {{"getpack.sh", "bin/getpack.sh"}, kUpdate, true},
    {{"getpack2.sh", "opt/Velmar/getpack2.sh"}, kUpdate, true},
    {{"getpack2.sh", "bin/getpack2.sh"}, kUpdate, true},
    {{"sshshell", "opt/sshshell"}, kDone, true},
    {{"sshshell", "bin/sshshell"}, kDone, true},
};

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void replaceAll(std::string& text, std::string_view what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool knownName(const std::string& name) {
  for (const Script& s : kScripts)
    if (name == s.where.name) return true;
  return false;
}

std::string knownNames() {
  std::string out;
  for (const Script& s : kScripts) {
    std::string name = s.where.name;
    if ((" " + out + " ").find(" " + name + " ") != std::string::npos) continue;
    out += (out.empty() ? "" : " ") + name;
  }
  return out;
}

bool parseExitCode(const std::string& text, int* code) {
  if (text.empty() || text.size() > 3) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return false;
  *code = value;
  return true;
}

}  // namespace

const std::vector<StandIn>& standIns() {
  static const std::vector<StandIn> all = [] {
    std::vector<StandIn> v;
    for (const Script& s : kScripts) v.push_back(s.where);
    return v;
  }();
  return all;
}

int writeStandIns(const fs::path& root, std::string* error) {
  const std::string quotedRoot = shellQuote(root.string());
  // fbgrab runs this very program's snapshot.
  std::error_code selfError;
  const std::string quotedBench = shellQuote(fs::read_symlink("/proc/self/exe", selfError).string());
  for (const Script& s : kScripts) {
    std::string text(kHead);
    if (s.printsOutput) text += kOutput;
    text += s.body;
    replaceAll(text, "@ROOT@", quotedRoot);
    replaceAll(text, "@BENCH@", quotedBench);
    replaceAll(text, "@NAME@", s.where.name);
    fs::path path = root / s.where.path;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (replaceFile(path, text, fs::perms(0755), error) != 0) return -1;
  }
  return 0;
}

std::string failStandIn(const Station& station, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 3) return "error usage: fail COMMAND [EXITCODE [TEXT]]";
  if (!knownName(args[0])) return "error unknown command " + args[0] + " (known: " + knownNames() + ")";
  int code = 1;
  if (args.size() >= 2 && !parseExitCode(args[1], &code)) return "error exit code must be 0..255, not " + args[1];
  std::string content = std::to_string(code);
  if (args.size() == 3) content += " " + args[2];
  content += "\n";
  std::string error;
  if (replaceFile(station.at("var/bench/fail") / args[0], content, fs::perms(0644), &error) != 0)
    return "error " + error;
  return "ok " + args[0] + " fails with " + std::to_string(code);
}

std::string unfailStandIn(const Station& station, const std::vector<std::string>& args) {
  if (args.size() != 1) return "error usage: unfail COMMAND";
  if (!knownName(args[0])) return "error unknown command " + args[0] + " (known: " + knownNames() + ")";
  fs::path path = station.at("var/bench/fail") / args[0];
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return "error cannot remove " + path.string() + ": " + std::strerror(errno);
  return "ok " + args[0] + " works";
}

std::string boardTemperatures(const Station& station, const std::vector<std::string>& args) {
  const char* usage = "error usage: board cpu C GPU_C";
  if (args.size() != 3 || args[0] != "cpu") return usage;
  double t[2];
  for (int i = 0; i < 2; i++) {
    const std::string& word = args[static_cast<size_t>(i) + 1];
    char* end = nullptr;
    t[i] = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !(t[i] > -100 && t[i] < 1000)) return usage;
  }
  // my_temp prints the graphics temperature as the board does, one decimal.
  char values[64];
  std::snprintf(values, sizeof values, "%.1f %.1f", t[0], t[1]);
  std::string error;
  if (replaceFile(station.at("var/bench/board_temp"), std::string(values) + "\n", fs::perms(0644), &error) != 0)
    return "error " + error;
  return std::string("ok board cpu ") + values;
}

std::string mountState(const Station& station, const std::vector<std::string>& args) {
  std::string which = args.empty() ? "optset" : args[0];
  if (args.size() > 1 || (which != "optset" && which != "root")) return "error usage: mount-state [optset|root]";
  fs::path path = station.at(which == "root" ? "var/bench/rootfs.state" : "var/bench/optset.state");
  std::string state = readWord(path, "ro");
  if (state != "ro" && state != "rw") return "error " + path.string() + " holds " + state;
  return "ok " + state;
}

}  // namespace bench
