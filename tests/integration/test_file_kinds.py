"""A station whose every configuration path holds a FIFO: the start goes on
to polling the amplifier, each reader says what it found and goes on as
without its file, and a network save cut short by a power failure is
tidied away."""

import os
import stat

from benchlib import Station, StationCase, wire_frames

# The files read at start (bank 0 is the default bank), each with what its
# reader does without it.
READERS = {
    "opt/set/config.txt": "no calibration rows",
    "opt/set/config_offset.txt": "offsets 150, 140, 100 used, the file is left alone",
    "opt/set/usbid.txt": "the default USB ids are used",
    "opt/set/filter.txt": "all filters disabled",
    "opt/set/ventola.txt": "the built-in curve is used",
    "opt/set/ventolaSSB.txt": "the main curve is used",
    "opt/set/ventolaDIG.txt": "the main curve is used",
    "opt/set/antenna.txt": "the default band table is used",
    "opt/set/atu_ant1.txt": "no tune memories",
    "opt/set/atu_ant2.txt": "no tune memories",
    "opt/set/atu_ant3.txt": "no tune memories",
    "opt/set/name.txt": "no unit name",
    "etc/network/interfaces": "no network settings",
}
# A network save cut short: the helper's temporary beside the settings.
NETWORK_LEFTOVER = "etc/network/interfaces.tmpQw12Er"


class FifosEverywhere(StationCase):
    @classmethod
    def setUpClass(cls):
        def prepare(station):
            for rel in list(READERS) + ["opt/set/setup.txt"]:
                path = station.path(rel)
                if os.path.lexists(path):
                    os.remove(path)
                os.mkfifo(path)

        cls.station = Station(files={NETWORK_LEFTOVER: "address 192.168."}, prepare=prepare)
        # The start runs to its end: the link polls the amplifier steadily
        # and the supervisor, started last, runs.
        cls.station.wait_until(lambda: sum(f.text == "FM;" for f in wire_frames(cls.station)) >= 3,
                               "the link reaches its steady poll", timeout=120)
        cls.station.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)

    def syslog(self):
        return self.station.read("var/log/syslog.log")

    def test_every_reader_says_it_found_a_fifo_and_goes_on_without_the_file(self):
        log = self.syslog()
        for rel, then in READERS.items():
            self.assertIn("can't read /%s: not a file but a FIFO; %s" % (rel, then), log)
            # Refused, not read, written over or removed.
            self.assertTrue(stat.S_ISFIFO(os.lstat(self.station.path(rel)).st_mode), rel)

    def test_a_fifo_in_place_of_the_settings_is_kept_aside_and_the_unit_starts_fresh(self):
        self.assertIn("/opt/set/setup.txt is not a file but a FIFO: kept as /opt/set/setup.txt.bad, "
                      "the defaults are used", self.syslog())
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.station.path("opt/set/setup.txt.bad")).st_mode))
        self.assertRegex(self.station.lines("opt/set/setup.txt")[0], r"^Passphrase: A[A-Za-z0-9]{6}$")

    def test_a_network_save_cut_short_is_tidied_away_at_start(self):
        self.assertFalse(os.path.exists(self.station.path(NETWORK_LEFTOVER)))
        self.assertIn("stale temporary file /%s removed" % NETWORK_LEFTOVER, self.syslog())
        # Under the root file system's own remount, as the save itself does.
        self.assertIn("mount -o remount defaults,rw /", self.station.lines("var/log/commands.log"))
