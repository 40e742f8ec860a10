// The spectrum: lines come in 512-byte pieces; each whole line is drawn as
// a trace over a frequency axis and a dB scale, with the transceiver's
// frequency marked, and scrolls the waterfall by one row. The source is the
// operator's choice, kept across reconnects; "off" asks for no lines at all.
import { con, $, note } from "./page.mjs";
import { onBinary, onKey } from "./frames.mjs";
import { onLogin, send, sendText } from "./connection.mjs";
import { createLineAssembler, SOURCES, dbOfLevel, LEVEL_OFFSET_DB, axisFor, hzAt, ticks, hzLabel } from "./bandscopeData.mjs";
import { checkField } from "./fields.mjs";

const KEEP = "hfamp.console.spectrumSource";
// The plot's margins: the dB scale on the left, the frequency axis below.
const LEFT = 44, BOTTOM = 20, TOP = 16;
const clickHandlers = [];
let chosen = null, station = null, markerHz = null, lastLine = null;

// fn(hz): called with the frequency of a click on the trace (whole Hz).
export function onFrequencyClick(fn) { clickHandlers.push(fn); }

function keptSource() { try { return localStorage.getItem(KEEP); } catch { return null; } }
function keepSource(s) { try { localStorage.setItem(KEEP, s); } catch { /* a private window keeps nothing */ } }

// The source shown: as the station says, else as chosen here, else the
// station's own default, the serial link.
const shownSource = () => (station && station.source) || chosen || "serial";

function currentAxis(bins) {
  return axisFor(station && station.source !== "off" ? station : null, bins, markerHz);
}

// The plots drawn at the size they are shown, in CSS pixels (k device
// pixels each): a phone's narrow trace keeps readable labels.
let k = 1;
function fit() {
  k = window.devicePixelRatio || 1;
  let changed = false;
  for (const [id, h] of [["trace", 190], ["fall", 120]]) {
    const c = $(id), w = Math.max(200, Math.round(c.clientWidth * k));
    if (c.width !== w) { c.width = w; c.height = Math.round(h * k); changed = true; }
  }
  if (changed) { const f = $("fall"), g = f.getContext("2d"); g.fillStyle = "#05070a"; g.fillRect(0, 0, f.width, f.height); drawAxes(lastLine); }
}

function showSource() {
  const s = shownSource();
  document.querySelectorAll("[data-source]").forEach((b) => b.setAttribute("aria-pressed", String(b.dataset.source === s)));
  let text = s === "off" ? "off: no lines are sent" : "showing " + SOURCES[s].label;
  if (s !== "off" && station && station.running === false) text = SOURCES[s].label + ": its producer is not running, no line comes";
  $("specSource").textContent = text;
  con.spectrum = { ...(con.spectrum || {}), source: s, chosen, station };
}

function select(s) {
  chosen = s;
  keepSource(s);
  // Shown as chosen until the station tells what it now sends.
  if (station) station = { ...station, source: s };
  // Both forms: the station's JSON command and, for a station that reads
  // only the words, the word (off has none: the page then just stops drawing).
  sendText({ spectrum: s });
  if (SOURCES[s].word) send("ST", SOURCES[s].word);
  if (s === "off") clearPlots();
  showSource();
}

function clearPlots() {
  const f = $("fall"), g = f.getContext("2d");
  g.fillStyle = "#05070a"; g.fillRect(0, 0, f.width, f.height);
  lastLine = null;
  drawAxes(null);
}

// The scale and the axis, on an empty plot or under a line.
function drawAxes(line) {
  const t = $("trace"), g = t.getContext("2d"), W = t.width / k, H = t.height / k, w = W - LEFT, h = H - BOTTOM - TOP;
  g.setTransform(k, 0, 0, k, 0, 0);
  g.fillStyle = "#05070a"; g.fillRect(0, 0, W, H);
  g.font = "11px system-ui"; g.fillStyle = "#98a2ad"; g.strokeStyle = "#232a33"; g.lineWidth = 1;
  const yOf = (byte) => TOP + h - byte * h / 255;
  g.textAlign = "right";
  for (const db of ticks(dbOfLevel(0), dbOfLevel(255), 6).at) {
    const y = Math.round(yOf(db + LEVEL_OFFSET_DB)) + 0.5;
    g.beginPath(); g.moveTo(LEFT, y); g.lineTo(W, y); g.stroke();
    g.fillText(String(db), LEFT - 4, y + 4);
  }
  g.textAlign = "left"; g.fillText("dB", 4, 11);
  const bins = line ? line.length : 854, axis = currentAxis(bins);
  const xOf = (hz) => LEFT + (hz - axis.low) / (axis.high - axis.low) * w;
  const tk = ticks(axis.low, axis.high, Math.max(2, Math.floor(w / 70)));
  g.textAlign = "center";
  for (const hz of tk.at) {
    const x = Math.round(xOf(hz)) + 0.5;
    g.beginPath(); g.moveTo(x, TOP); g.lineTo(x, TOP + h); g.stroke();
    g.fillText(hzLabel(hz, tk.step, axis.known), Math.max(LEFT + 24, Math.min(W - 24, x)), H - 5);
  }
  g.textAlign = "left";
  if (axis.known) g.fillText("MHz", 4, H - 5);
  con.spectrum = { ...(con.spectrum || {}), axis: { low: axis.low, high: axis.high, binHz: axis.binHz, known: axis.known,
    ticks: tk.at.map((hz) => hzLabel(hz, tk.step, axis.known)) }, marker: null };
  if (line) {
    g.strokeStyle = "#59c2ff"; g.beginPath();
    for (let i = 0; i < line.length; i++) {
      const x = LEFT + i * w / line.length, y = yOf(line[i]);
      i ? g.lineTo(x, y) : g.moveTo(x, y);
    }
    g.stroke();
  }
  // The transceiver's frequency, when it is on the line shown.
  if (markerHz && axis.known && markerHz >= axis.low && markerHz <= axis.high) {
    const x = Math.round(xOf(markerHz)) + 0.5;
    g.strokeStyle = "#ff3b2f"; g.lineWidth = 1.5; g.beginPath(); g.moveTo(x, TOP); g.lineTo(x, TOP + h); g.stroke();
    g.fillStyle = "#ff6b5f"; g.textAlign = x > W - 60 ? "right" : "left";
    g.fillText((markerHz / 1e6).toFixed(3), x + (g.textAlign === "left" ? 4 : -4), TOP + 10);
    con.spectrum.marker = markerHz;
  }
}

function drawLine(line) {
  con.lines++; con.lastLine = Array.from(line); lastLine = line;
  $("lines").textContent = con.lines + " lines, " + line.length + " bins";
  drawAxes(line);
  // The waterfall in device pixels, under the trace's plot area.
  const f = $("fall"), h = f.getContext("2d"), left = Math.round(LEFT * k), w = f.width - left;
  h.drawImage(f, left, 0, w, f.height - 1, left, 1, w, f.height - 1);
  const row = h.createImageData(w, 1);
  for (let x = 0; x < w; x++) {
    const v = line[Math.floor(x * line.length / w)] / 242;
    row.data[4 * x] = Math.min(255, 510 * Math.max(0, v - 0.5)); row.data[4 * x + 1] = Math.min(255, 400 * v * (1 - v) + 30 * v);
    row.data[4 * x + 2] = Math.min(255, 300 * Math.min(v, 0.6)); row.data[4 * x + 3] = 255;
  }
  h.putImageData(row, left, 0);
}

function clicked(e) {
  const r = $("trace").getBoundingClientRect(), x = e.clientX - r.left;
  if (x < LEFT || !lastLine) return;
  const axis = currentAxis(lastLine.length);
  if (!axis.known) { note("click-to-tune: the station has not said which frequencies the line shows"); return; }
  const hz = hzAt(axis, (x - LEFT) / (r.width - LEFT));
  con.spectrum.clicked = hz;
  if (!clickHandlers.length) { note("click-to-tune is not available on this station"); return; }
  for (const fn of clickHandlers) fn(hz);
}

export function initSpectrum() {
  const lines = createLineAssembler();
  chosen = keptSource();
  if (chosen && !SOURCES[chosen]) chosen = null;
  // Off as soon as it is chosen: lines still under way are not drawn.
  onBinary("SP", (_, b) => { const line = lines.push(b); if (line && chosen !== "off" && shownSource() !== "off") drawLine(line); });
  onKey("spectrum", (v) => { station = v && typeof v === "object" ? v : null; showSource(); drawAxes(lastLine); });
  onKey("trx", (v) => { if (v && Number.isFinite(v.freq) && v.freq !== markerHz) { markerHz = v.freq; drawAxes(lastLine); } });
  onKey("refused", (v) => { if (v && ["spectrum", "divide", "qsy"].includes(v.command)) note(v.command + " refused: " + v.why); });
  // The choice made here goes again to every new connection.
  onLogin(() => { station = null; if (chosen) select(chosen); else showSource(); });
  document.querySelectorAll("[data-source]").forEach((b) => b.addEventListener("click", () => { select(b.dataset.source); note("spectrum: " + b.textContent); }));
  $("setDivide").addEventListener("click", () => {
    const n = checkField($("divide"), "divider", 1, 1000, { whole: true }, $("spectrumError"));
    if (n === null) return;
    $("spectrumError").textContent = "";
    sendText({ divide: n });
    send("ST", "RUMOFD" + n);
  });
  $("trace").addEventListener("click", clicked);
  window.addEventListener("resize", fit);
  fit();
  clearPlots();
  showSource();
}
