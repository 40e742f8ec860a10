// The amplifier's readouts and meters.
import { con, $ } from "./page.mjs";
import { onBinary, onKey } from "./frames.mjs";
import { parseStatus } from "./status.mjs";
import { drawMeter } from "./meters.mjs";
import { swrText, paVoltageText } from "./panelText.mjs";

// The meters scale to the amplifier's rating, as the panel's do: the
// station tells it after the password (60 W until then).
let RATING = 60, FWD_TICKS = [];
function setRating(r) {
  RATING = r === 120 ? 120 : 60;
  FWD_TICKS = Array.from({ length: 7 }, (_, i) => i * RATING / 6);
  con.rating = RATING; con.forwardTicks = FWD_TICKS;
}
setRating(60);
const SWR_TICKS = [1, 1.5, 2, 2.5, 3];

function showStatus(s) {
  con.status = s; con.statusFrames++;
  $("band").textContent = s.band || "—";
  $("antenna").textContent = s.antenna;
  $("att").textContent = ["0 dB", "2 dB", "3 dB", "5 dB"][s.attenuator] ?? s.attenuator;
  $("bypass").textContent = s.bypassed ? "standby" : "in line";
  $("tuner").textContent = ({ N: "not installed", B: "bypassed", T: "in line" })[s.tuner] + (s.tuning ? ", tuning" : "");
  $("fwd").textContent = s.forward.toFixed(1);
  $("pin").textContent = s.input.toFixed(2);
  $("swr").textContent = swrText(s.swr);
  $("temp").textContent = s.temperature.toFixed(1);
  const volts = paVoltageText(s.supply, RATING);
  $("volt").textContent = volts === "-----" || volts === "—" ? volts : volts + " V";
  $("amps").textContent = s.current.toFixed(1) + " A";
  $("bank").textContent = "BANK" + s.bank;
  $("mode").textContent = ({ "0": "generic", "1": "transceiver link", "2": "CAT radio" })[s.mode] || s.mode;
  $("versions").textContent = s.versions;
  drawMeters(s);
}

function drawMeters(s) {
  drawMeter($("mFwd"), "FORWARD W", s.forward, FWD_TICKS, RATING, s.forward.toFixed(0) + " W");
  drawMeter($("mSwr"), "SWR", Math.min(s.swr, 3), SWR_TICKS, 3, swrText(s.swr), 1);
}

export function initAmplifier(send) {
  drawMeter($("mFwd"), "FORWARD W", 0, FWD_TICKS, RATING, "—");
  drawMeter($("mSwr"), "SWR", 1, SWR_TICKS, 3, "—", 1);
  onBinary("ST", (body) => { const s = parseStatus(body); if (s) showStatus(s); });
  onKey("facts", (f) => {
    setRating(f.rating);
    if (con.status) drawMeters(con.status); else drawMeter($("mFwd"), "FORWARD W", 0, FWD_TICKS, RATING, "—");
  });
  $("nextBank").addEventListener("click", () => send("ST", "RUMOBANK"));
}
