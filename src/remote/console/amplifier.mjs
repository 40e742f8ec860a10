// The amplifier's readouts, meters and a running tune's row.
import { con, $, STATION } from "./page.mjs";
import { onBinary } from "./frames.mjs";
import { parseStatus, parseTune } from "./status.mjs";
import { drawMeter } from "./meters.mjs";

const RATING = STATION.rating || 60;
const FWD_TICKS = Array.from({ length: 7 }, (_, i) => i * RATING / 6);
const SWR_TICKS = [1, 1.5, 2, 2.5, 3];
con.rating = RATING; con.forwardTicks = FWD_TICKS;

// Shown as the panel shows it, gone at the end.
function showTune(t) {
  $("tuneRow").classList.toggle("hidden", !t.running);
  if (!t.running) return;
  const swr = (x) => x >= 99.99 ? "trip" : x > 0 ? x.toFixed(2) : "--";
  $("tuneProc").textContent = { W: "Wide", M: "Model", F: "Fine" }[t.search] || "Complete";
  $("tuneN").textContent = "N " + t.samples;
  $("tuneSwr").textContent = "SWR " + (t.samples > 0 ? swr(t.swr) : "--") + " best " + swr(t.best);
  $("tuneLC").textContent = "L " + t.l + "  C " + t.c + "  " + t.network;
}

function showStatus(s) {
  con.status = s; con.statusFrames++;
  $("band").textContent = s.band || "—";
  $("antenna").textContent = s.antenna;
  $("att").textContent = ["0 dB", "2 dB", "3 dB", "5 dB"][s.attenuator] ?? s.attenuator;
  $("bypass").textContent = s.bypassed ? "standby" : "in line";
  $("tuner").textContent = ({ N: "not installed", B: "bypassed", T: "in line" })[s.tuner] + (s.tuning ? ", tuning" : "");
  $("fwd").textContent = s.forward.toFixed(1);
  $("pin").textContent = s.input.toFixed(2);
  $("swr").textContent = s.swr.toFixed(2);
  $("temp").textContent = s.temperature.toFixed(1);
  $("volt").textContent = s.supply.toFixed(1);
  $("amps").textContent = s.current.toFixed(1);
  $("bank").textContent = "BANK" + s.bank;
  $("mode").textContent = ({ "0": "generic", "1": "transceiver link", "2": "CAT radio" })[s.mode] || s.mode;
  // As the panel's tile: its two lines, red-orange for an error, orange
  // for a warning.
  const tile = s.error === null ? null : (STATION.errors || [])[s.error];
  s.errorText = s.error === null ? "" : tile ? (tile[0] + " " + tile[1]).trim() : "error " + s.error;
  $("error").textContent = s.error === null ? "none" : s.errorText;
  $("error").className = s.error === null ? "" : tile && (tile[2] & 1) ? "active stop" : "active";
  $("versions").textContent = s.versions;
  drawMeter($("mFwd"), "FORWARD W", s.forward, FWD_TICKS, RATING, s.forward.toFixed(0) + " W");
  drawMeter($("mSwr"), "SWR", Math.min(s.swr, 3), SWR_TICKS, 3, s.swr >= 99 ? "∞" : s.swr.toFixed(2), 1);
}

export function initAmplifier(send) {
  drawMeter($("mFwd"), "FORWARD W", 0, FWD_TICKS, RATING, "—");
  drawMeter($("mSwr"), "SWR", 1, SWR_TICKS, 3, "—", 1);
  onBinary("ST", (body) => { const s = parseStatus(body); if (s) showStatus(s); });
  onBinary("TP", (body) => showTune(parseTune(body)));
  $("nextBank").addEventListener("click", () => send("ST", "RUMOBANK"));
}
