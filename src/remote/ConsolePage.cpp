// The remote console: one page, served by the remote server itself to a
// plain HTTP GET, with which an operator on the LAN works the station from
// a browser. It speaks the same frames as any remote client.
#include "remote/ConsolePage.h"

// Holds the whole browser client, markup, style and script, as one string. Submitting the login
// form calls connect(), which opens a WebSocket, sends the password and then the audio settings
// and the tune request. Incoming binary frames are sorted by a two-letter tag to the status,
// spectrum, audio, CAT, heartbeat and tune handlers, which update the page and the shared con
// object. Buttons and the microphone go the other way through send(), which silently drops a frame
// unless the socket is open and the password has been sent.
const char kConsolePage[] = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Amplifier remote console</title>
<style>
  :root { --bg:#15181d; --panel:#222730; --face:#f1ecdf; --ink:#222; --text:#e8e8e8; --dim:#98a2ad; --accent:#5fb3ff; --warn:#ff8a5c; --ok:#7ed37e; }
  * { box-sizing:border-box; }
  body { margin:0; background:var(--bg); color:var(--text); font:14px/1.4 system-ui, sans-serif; }
  header { display:flex; gap:18px; align-items:center; padding:8px 16px; background:#0e1013; }
  header h1 { font-size:16px; margin:0; }
  #link { color:var(--dim); }
  #link.ok { color:var(--ok); } #link.bad { color:var(--warn); }
  main { padding:12px 16px; display:grid; grid-template-columns:minmax(620px, 1fr) 360px; gap:14px; }
  section { background:var(--panel); border-radius:10px; padding:10px 12px; }
  section h2 { margin:0 0 8px; font-size:12px; letter-spacing:.06em; text-transform:uppercase; color:var(--accent); }
  .meters { display:flex; gap:10px; }
  .meters canvas { background:var(--face); border-radius:8px; }
  .readouts { display:grid; grid-template-columns:repeat(4, 1fr); gap:6px; margin-top:10px; }
  .ro { background:#171a20; border-radius:6px; padding:5px 8px; }
  .ro b { display:block; font-size:11px; color:var(--dim); font-weight:normal; text-transform:uppercase; }
  .ro span { font:600 17px ui-monospace, monospace; }
  #error.active { color:#fff; background:#fa9600; border-radius:3px; padding:0 6px; }
  #error.active.stop { background:#ff1e00; }
  .notice { background:#5a2b12; color:#ffe0c8; padding:8px 16px; }
  .notice a { color:#fff; font-weight:600; }
  canvas#trace, canvas#fall { display:block; width:100%; background:#05070a; border-radius:4px; }
  canvas#fall { margin-top:4px; }
  .row { display:flex; gap:6px; flex-wrap:wrap; align-items:center; margin:5px 0; }
  .row label { color:var(--dim); min-width:96px; }
  input, select { background:#14171c; color:var(--text); border:1px solid #454c58; border-radius:4px; padding:4px 6px; width:90px; }
  input.wide { flex:1; min-width:160px; }
  button { background:#37404f; color:var(--text); border:1px solid #556070; border-radius:5px; padding:4px 10px; cursor:pointer; }
  button.on { background:#a0521f; border-color:#d07030; }
  pre { margin:0; max-height:160px; overflow:auto; background:#101216; padding:6px; border-radius:4px; font:12px/1.35 ui-monospace, monospace; white-space:pre-wrap; }
  #login { position:fixed; inset:0; background:#000c; display:flex; align-items:center; justify-content:center; }
  #login form { background:var(--panel); padding:22px 26px; border-radius:12px; min-width:320px; }
  #login h2 { margin-top:0; }
  #login input { width:100%; margin:8px 0 12px; font-size:16px; }
  #message { min-height:20px; color:var(--warn); }
  .hidden { display:none !important; }
  .level { height:8px; background:#101216; border-radius:4px; overflow:hidden; flex:1; }
  .level div { height:100%; width:0; background:var(--ok); }
</style>
</head>
<body>
<header><h1>Amplifier remote console</h1><span id="link">not connected</span><span id="rtt" class="dim"></span></header>
<div id="secure" class="notice hidden"></div>
<main>
  <div>
    <section><h2>Amplifier</h2>
      <div class="meters"><canvas id="mFwd" width="300" height="160"></canvas><canvas id="mSwr" width="300" height="160"></canvas></div>
      <div class="readouts">
        <div class="ro"><b>Band</b><span id="band">—</span></div>
        <div class="ro"><b>Antenna</b><span id="antenna">—</span></div>
        <div class="ro"><b>Attenuator</b><span id="att">—</span></div>
        <div class="ro"><b>Amplifier</b><span id="bypass">—</span></div>
        <div class="ro"><b>Tuner</b><span id="tuner">—</span></div>
        <div class="ro"><b>Forward W</b><span id="fwd">—</span></div>
        <div class="ro"><b>Input W</b><span id="pin">—</span></div>
        <div class="ro"><b>SWR</b><span id="swr">—</span></div>
        <div class="ro"><b>Temperature °C</b><span id="temp">—</span></div>
        <div class="ro"><b>Supply V</b><span id="volt">—</span></div>
        <div class="ro"><b>Current A</b><span id="amps">—</span></div>
        <div class="ro"><b>Bank</b><span id="bank">—</span></div>
        <div class="ro"><b>Interface</b><span id="mode">—</span></div>
        <div class="ro"><b>Error</b><span id="error">none</span></div>
        <div class="ro" style="grid-column:span 2"><b>Versions</b><span id="versions">—</span></div>
      </div>
      <div class="row hidden" id="tuneRow"><b>Tuning</b><span id="tuneProc"></span><span id="tuneN"></span>
        <span id="tuneSwr"></span><span id="tuneLC"></span></div>
      <div class="row"><button id="nextBank">Next bank</button></div>
    </section>
    <section style="margin-top:14px"><h2>Spectrum</h2>
      <canvas id="trace" width="854" height="150"></canvas>
      <canvas id="fall" width="854" height="150"></canvas>
      <div class="row"><label>source</label>
        <button data-st="RUMOFT00">serial link</button><button data-st="RUMOFT01">USB 854</button><button data-st="RUMOFT02">USB 1706</button>
        <label>divider</label><input id="divide" value="4"><button id="setDivide">set</button>
        <span class="dim" id="lines">0 lines</span></div>
    </section>
  </div>
  <div>
    <section><h2>Audio</h2>
      <div class="row"><label>receive</label><button id="listen">listen</button><div class="level"><div id="rxLevel"></div></div></div>
      <div class="row"><label>transmit</label><button id="talk">microphone</button><div class="level"><div id="txLevel"></div></div></div>
      <div class="row"><label>to me kbit/s</label><input id="bitrate" value="32"><label>from me</label>
        <select id="compress"><option value="1">Opus</option><option value="0">raw</option></select></div>
      <div class="row"><label>chunk ms</label><input id="chunk" value="20"><label>buffer</label><input id="depth" value="10"></div>
      <div class="row"><button id="applyAudio">apply</button><span class="dim" id="audioStat"></span></div>
    </section>
    <section style="margin-top:14px"><h2>Transceiver CAT</h2>
      <div id="catOff" class="notice hidden">The station's CAT relay is off (no transceiver CAT port, or EnableCAT: 0): CAT text is not sent.</div>
      <div class="row"><input id="cat" class="wide" placeholder="FA;"><button id="sendCat">send</button></div>
      <pre id="catLog"></pre>
    </section>
    <section style="margin-top:14px"><h2>Messages</h2><pre id="log"></pre></section>
  </div>
</main>
<div id="login"><form id="loginForm">
  <h2>Station password</h2>
  <div class="dim">The station's remote password: on the amplifier, SET &rarr; the Remote Password page; or the <code>Passphrase:</code> line of setup.txt.</div>
  <div id="secureLogin" class="notice hidden"></div>
  <input id="password" type="password" autocomplete="current-password" autofocus>
  <div id="message"></div>
  <button type="submit">Connect</button>
</form></div>
<script>
"use strict";
// What the console knows, for the operator and for tests.
const con = window.hfconsole = { status: null, statusFrames: 0, lines: 0, lastLine: null, cat: [],
  rx: { frames: 0, decoded: 0, level: 0, errors: 0 }, tx: { frames: 0, sent: 0 }, rtt: null, log: [], maxFrame: { length: 0, tag: "" } };
const $ = (id) => document.getElementById(id);
// Put in by the station when it serves the page: its rating, the CAT
// relay, the error tiles' texts.
const STATION = /*STATION*/{};
const RATING = STATION.rating || 60;
const FWD_TICKS = Array.from({ length: 7 }, (_, i) => i * RATING / 6);
// Browsers give the microphone, the audio decoder and worklets only to
// https pages (or to the station's own machine): say so at once.
const SECURE_URL = "https://" + location.host + "/";
con.secure = window.isSecureContext;
if (!window.isSecureContext) {
  for (const id of ["secure", "secureLogin"]) {
    const n = $(id);
    n.innerHTML = "Sound needs the secure address: <a></a>. This browser gives the microphone and audio only to https pages.";
    n.querySelector("a").href = n.querySelector("a").textContent = SECURE_URL;
    n.classList.remove("hidden");
  }
}
// The CAT relay, as the page was served and then as the station tells.
function catRelay(on) { con.catRelay = on; $("catOff").classList.toggle("hidden", on); $("sendCat").disabled = !on; $("cat").disabled = !on; }
catRelay(STATION.cat !== false);
const enc = new TextEncoder(), dec = new TextDecoder();
function note(text) { con.log.push(text); const l = $("log"); l.textContent = con.log.slice(-40).join("\n"); l.scrollTop = l.scrollHeight; }
function linkState(text, cls) { $("link").textContent = text; $("link").className = cls || ""; }

// ---- The connection: password first, heartbeat every half second, and
// a reconnection after a drop (not after a refusal).
let ws = null, password = "", authorised = false, refused = false, retry = 0, hbTimer = null, openTimer = null;
function frame(tag, bytes) {
  const body = typeof bytes === "string" ? enc.encode(bytes) : (bytes || new Uint8Array(0));
  const out = new Uint8Array(2 + body.length);
  out.set(enc.encode(tag), 0); out.set(body, 2);
  return out;
}
function send(tag, bytes) {
  if (!(ws && ws.readyState === 1 && authorised)) return;
  const f = frame(tag, bytes);
  if (f.length > con.maxFrame.length) con.maxFrame = { length: f.length, tag };
  ws.send(f);
}
con.send = send;

function connect() {
  refused = false;
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";
  linkState("connecting…");
  ws = new WebSocket(url);
  ws.binaryType = "arraybuffer";
  let opened = false, gotStatus = false;
  // One client at a time: a station busy with another client does not
  // take this connection in.
  openTimer = setTimeout(() => {
    if (!opened) { linkState("the station is serving another client", "bad"); $("message").textContent = "The station is serving another client; trying again."; ws.close(); }
  }, 6000);
  ws.onopen = () => {
    opened = true; clearTimeout(openTimer);
    ws.send(password);
    authorised = true;
    linkState("logging in…");
    // The heartbeat's clock runs in a worker: a page in a background tab
    // has its own timers slowed to once a second, past the station's 0.9 s.
    hbTimer = new Worker(URL.createObjectURL(new Blob(["setInterval(() => postMessage(0), 500);"], { type: "application/javascript" })));
    hbTimer.onmessage = heartbeat;
    setTimeout(() => { if (!gotStatus && ws.readyState === 1) linkState("logged in, waiting for status", ""); }, 3000);
    applyAudio();
    // A running tune's progress ("TP" frames), which only a client that asks gets.
    send("TQ", "");
  };
  ws.onmessage = (m) => {
    if (typeof m.data === "string") {
      // The station's live facts.
      try { const f = JSON.parse(m.data); if ("cat" in f) catRelay(f.cat); } catch (e) { note("station: " + e.message); }
      return;
    }
    const b = new Uint8Array(m.data);
    if (b.length < 2) return;
    const tag = String.fromCharCode(b[0], b[1]);
    if (tag === "ST") {
      if (!gotStatus) { gotStatus = true; retry = 0; linkState("connected", "ok"); $("login").classList.add("hidden"); note("logged in"); }
      onStatus(b.subarray(2));
    } else if (tag === "SP") onSpectrum(b);
    else if (tag === "SO") onAudio(b.subarray(2));
    else if (tag === "CA") onCat(b.subarray(2));
    else if (tag === "HB") onHeartbeat(b);
    else if (tag === "CF") note("audio settings acknowledged");
    else if (tag === "TP") onTune(b.subarray(2));
  };
  ws.onclose = () => {
    if (hbTimer) { hbTimer.terminate(); hbTimer = null; } clearTimeout(openTimer);
    authorised = false;
    if (opened && !gotStatus) {
      // Closed before the first status frame: the password was refused.
      refused = true;
      linkState("password refused", "bad");
      $("message").textContent = "Password refused.";
      $("login").classList.remove("hidden");
      note("password refused");
      return;
    }
    if (!opened) { setTimeout(connect, 2000); return; }
    linkState("connection lost — reconnecting", "bad");
    note("connection lost");
    retry = Math.min(retry + 1, 5);
    setTimeout(connect, 500 * retry);
  };
}
$("loginForm").addEventListener("submit", (e) => { e.preventDefault(); password = $("password").value; $("message").textContent = ""; connect(); });

function heartbeat() {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setFloat64(0, performance.now());
  send("HB", b);
}
function onHeartbeat(b) {
  if (b.length < 18) return;
  const sent = new DataView(b.buffer, b.byteOffset + 10, 8).getFloat64(0);
  con.rtt = performance.now() - sent;
  $("rtt").textContent = "round trip " + con.rtt.toFixed(0) + " ms";
}

// ---- Status: the 58 characters of the amplifier's status text.
const text = (b, a, n) => dec.decode(b.subarray(a, a + n));
// "1W 0041 06.60 04.12 000 093 CL;": running, search, samples, last SWR,
// best SWR, L, C, network; shown as the panel shows it, gone at the end.
function onTune(b) {
  const t = dec.decode(b).replace(/;$/, "");
  const f = t.slice(3).trim().split(/\s+/);
  const running = t[0] === "1" && f.length >= 6;
  $("tuneRow").classList.toggle("hidden", !running);
  if (!running) return;
  const swr = (v) => { const x = parseFloat(v); return x >= 99.99 ? "trip" : x > 0 ? x.toFixed(2) : "--"; };
  $("tuneProc").textContent = { W: "Wide", M: "Model", F: "Fine" }[t[1]] || "Complete";
  $("tuneN").textContent = "N " + parseInt(f[0], 10);
  $("tuneSwr").textContent = "SWR " + (parseInt(f[0], 10) > 0 ? swr(f[1]) : "--") + " best " + swr(f[2]);
  $("tuneLC").textContent = "L " + parseInt(f[3], 10) + "  C " + parseInt(f[4], 10) + "  " + f[5];
}
function onStatus(b) {
  if (b.length < 57) return;
  const errByte = b[42];
  const s = {
    band: text(b, 0, 4).trim(), mode: text(b, 4, 1), attenuator: +text(b, 5, 1), antenna: +text(b, 6, 1) + 1,
    bypassed: text(b, 7, 1) === "1", tuner: text(b, 8, 1), tuning: text(b, 9, 1) === "1",
    swr: parseFloat(text(b, 10, 6)), forward: parseFloat(text(b, 16, 6)), input: parseFloat(text(b, 22, 6)),
    temperature: parseFloat(text(b, 28, 4)), supply: parseFloat(text(b, 32, 4)), current: parseFloat(text(b, 36, 4)),
    bank: parseInt(text(b, 40, 2), 10), error: errByte === 0x30 ? null : errByte - 1, versions: text(b, 43, 14).trim()
  };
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
  drawMeter($("mSwr"), "SWR", Math.min(s.swr, 3), [1, 1.5, 2, 2.5, 3], 3, s.swr >= 99 ? "∞" : s.swr.toFixed(2), 1);
}

// A needle meter in the manner of the panel's: a cream face, a scale arc,
// a red needle.
function drawMeter(c, title, value, ticks, max, readout, min = 0) {
  const g = c.getContext("2d"), w = c.width, h = c.height, cx = w / 2, cy = h - 18, r = h - 44;
  g.clearRect(0, 0, w, h);
  g.fillStyle = "#f1ecdf"; g.fillRect(0, 0, w, h);
  const angle = (v) => Math.PI * (1.18 + 0.64 * (Math.max(min, Math.min(max, v)) - min) / (max - min));
  g.strokeStyle = "#333"; g.lineWidth = 2; g.beginPath(); g.arc(cx, cy, r, angle(min), angle(max)); g.stroke();
  g.fillStyle = "#222"; g.font = "12px system-ui"; g.textAlign = "center";
  for (const t of ticks) {
    const a = angle(t);
    g.beginPath(); g.moveTo(cx + Math.cos(a) * r, cy + Math.sin(a) * r); g.lineTo(cx + Math.cos(a) * (r + 8), cy + Math.sin(a) * (r + 8)); g.stroke();
    g.fillText(t, cx + Math.cos(a) * (r + 18), cy + Math.sin(a) * (r + 18) + 4);
  }
  g.font = "13px system-ui"; g.fillText(title, cx, cy - r * 0.45); g.font = "600 15px ui-monospace, monospace"; g.fillText(readout, cx, cy - r * 0.45 + 18);
  const a = angle(value);
  g.strokeStyle = "#d01010"; g.lineWidth = 2; g.beginPath(); g.moveTo(cx, cy); g.lineTo(cx + Math.cos(a) * (r - 4), cy + Math.sin(a) * (r - 4)); g.stroke();
  g.fillStyle = "#222"; g.beginPath(); g.arc(cx, cy, 9, 0, 2 * Math.PI); g.fill();
}
drawMeter($("mFwd"), "FORWARD W", 0, FWD_TICKS, RATING, "—");
drawMeter($("mSwr"), "SWR", 1, [1, 1.5, 2, 2.5, 3], 3, "—", 1);

// ---- Spectrum: lines come in 512-byte pieces; each whole line is drawn
// as a trace and scrolls the waterfall by one row.
let pending = null;
function onSpectrum(b) {
  if (b.length < 10) return;
  const v = new DataView(b.buffer, b.byteOffset);
  const total = v.getUint32(2), offset = v.getUint32(6);
  if (total === 0 || total > 65536) return;
  if (offset === 0) pending = new Uint8Array(total);
  if (!pending || pending.length !== total) return;
  pending.set(b.subarray(10, 10 + Math.min(512, total - offset)), offset);
  if (offset + 512 >= total) { drawLine(pending); pending = null; }
}
function drawLine(line) {
  con.lines++; con.lastLine = Array.from(line);
  $("lines").textContent = con.lines + " lines, " + line.length + " bins";
  const t = $("trace"), g = t.getContext("2d");
  g.fillStyle = "#05070a"; g.fillRect(0, 0, t.width, t.height);
  g.strokeStyle = "#59c2ff"; g.beginPath();
  for (let i = 0; i < line.length; i++) {
    const x = i * t.width / line.length, y = t.height - line[i] * t.height / 255;
    i ? g.lineTo(x, y) : g.moveTo(x, y);
  }
  g.stroke();
  const f = $("fall"), h = f.getContext("2d");
  h.drawImage(f, 0, 0, f.width, f.height - 1, 0, 1, f.width, f.height - 1);
  const row = h.createImageData(f.width, 1);
  for (let x = 0; x < f.width; x++) {
    const v = line[Math.floor(x * line.length / f.width)] / 242;
    row.data[4 * x] = Math.min(255, 510 * Math.max(0, v - 0.5)); row.data[4 * x + 1] = Math.min(255, 400 * v * (1 - v) + 30 * v);
    row.data[4 * x + 2] = Math.min(255, 300 * Math.min(v, 0.6)); row.data[4 * x + 3] = 255;
  }
  h.putImageData(row, 0, 0);
}
document.querySelectorAll("[data-st]").forEach((b) => b.addEventListener("click", () => { send("ST", b.dataset.st); note("spectrum: " + b.textContent); }));
$("setDivide").addEventListener("click", () => { const n = parseInt($("divide").value, 10); if (n >= 1) send("ST", "RUMOFD" + n); else note("the divider is 1 or more"); });
$("nextBank").addEventListener("click", () => send("ST", "RUMOBANK"));

// ---- CAT: text to the transceiver, its answers back.
$("sendCat").addEventListener("click", () => { const t = $("cat").value.trim(); if (t) { send("CA", t.endsWith(";") ? t : t + ";"); con.cat.push("> " + t); showCat(); } });
$("cat").addEventListener("keydown", (e) => { if (e.key === "Enter") $("sendCat").click(); });
function onCat(b) { con.cat.push("< " + dec.decode(b)); showCat(); }
function showCat() { const l = $("catLog"); l.textContent = con.cat.slice(-30).join("\n"); l.scrollTop = l.scrollHeight; }

// ---- Audio both ways. Receive: Opus packets decoded by the browser's own
// decoder (or raw 16-bit PCM) into a small jitter buffer that an audio
// worklet plays. Transmit: the microphone through another worklet into the
// browser's Opus encoder, one "SO" frame per chunk.
const worklet = `
class Player extends AudioWorkletProcessor {
  constructor() { super(); this.q = []; this.cur = null; this.at = 0; this.primed = false; this.depth = 3;
    this.port.onmessage = (e) => { if (e.data.depth) { this.depth = e.data.depth; return; } this.q.push(e.data); if (this.q.length > 50) this.q.splice(0, this.q.length - this.depth); }; }
  process(_, outputs) {
    const out = outputs[0]; const n = out[0].length;
    if (!this.primed && this.q.length >= this.depth) this.primed = true;
    for (let i = 0; i < n; i++) {
      if (!this.cur || this.at >= this.cur[0].length) { this.cur = this.primed ? this.q.shift() : null; this.at = 0; if (!this.cur) { this.primed = false; } }
      for (let ch = 0; ch < out.length; ch++) out[ch][i] = this.cur ? this.cur[Math.min(ch, this.cur.length - 1)][this.at] : 0;
      if (this.cur) this.at++;
    }
    return true;
  }
}
class Recorder extends AudioWorkletProcessor {
  constructor() { super(); this.buf = []; this.len = 0; this.chunk = 960; this.port.onmessage = (e) => { this.chunk = e.data.chunk; }; }
  process(inputs) {
    const inp = inputs[0]; if (!inp.length) return true;
    const l = inp[0], r = inp[1] || inp[0];
    this.buf.push([l.slice(), r.slice()]); this.len += l.length;
    while (this.len >= this.chunk) {
      const L = new Float32Array(this.chunk), R = new Float32Array(this.chunk); let k = 0;
      while (k < this.chunk) { const [a, b] = this.buf[0]; const take = Math.min(a.length, this.chunk - k);
        L.set(a.subarray(0, take), k); R.set(b.subarray(0, take), k); k += take;
        if (take === a.length) this.buf.shift(); else this.buf[0] = [a.subarray(take), b.subarray(take)]; }
      this.len -= this.chunk; this.port.postMessage([L, R], [L.buffer, R.buffer]);
    }
    return true;
  }
}
registerProcessor("player", Player); registerProcessor("recorder", Recorder);`;
let ctx = null, player = null, decoder = null, encoder = null, micStream = null, recorder = null, talking = false;
let ts = 0, serverRaw = false;
async function audioContext() {
  if (ctx) return ctx;
  if (!window.isSecureContext) throw new Error("sound needs the secure address " + SECURE_URL);
  ctx = new AudioContext({ sampleRate: 48000 });
  await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([worklet], { type: "application/javascript" })));
  player = new AudioWorkletNode(ctx, "player", { outputChannelCount: [2] });
  player.connect(ctx.destination);
  player.port.postMessage({ depth: 3 });
  return ctx;
}
function playPlanar(l, r) {
  let sum = 0; for (let i = 0; i < l.length; i++) sum += l[i] * l[i];
  con.rx.level = Math.sqrt(sum / Math.max(1, l.length));
  $("rxLevel").style.width = Math.min(100, con.rx.level * 300) + "%";
  con.rx.decoded++;
  if (player) player.port.postMessage([l, r], [l.buffer, r.buffer]);
}
function makeDecoder() {
  if (!("AudioDecoder" in window)) { note("this browser has no Opus decoder (WebCodecs)"); return null; }
  const d = new AudioDecoder({
    output: (data) => {
      const n = data.numberOfFrames, l = new Float32Array(n), r = new Float32Array(n);
      data.copyTo(l, { planeIndex: 0, format: "f32-planar" });
      data.copyTo(r, { planeIndex: data.numberOfChannels > 1 ? 1 : 0, format: "f32-planar" });
      data.close(); playPlanar(l, r);
    },
    error: (e) => { con.rx.errors++; note("audio decoder: " + e.message); decoder = null; }
  });
  d.configure({ codec: "opus", sampleRate: 48000, numberOfChannels: 2 });
  return d;
}
function onAudio(b) {
  con.rx.frames++;
  if (serverRaw) {
    const n = b.length >> 2, l = new Float32Array(n), r = new Float32Array(n), v = new DataView(b.buffer, b.byteOffset, b.length);
    for (let i = 0; i < n; i++) { l[i] = v.getInt16(4 * i, true) / 32768; r[i] = v.getInt16(4 * i + 2, true) / 32768; }
    playPlanar(l, r); return;
  }
  if (!decoder) decoder = makeDecoder();
  if (!decoder) return;
  decoder.decode(new EncodedAudioChunk({ type: "key", timestamp: ts, data: b.slice() }));
  ts += 20000;
}
$("listen").addEventListener("click", async () => {
  try { await audioContext(); await ctx.resume(); $("listen").classList.add("on"); note("listening"); }
  catch (e) { note("receive audio: " + e.message); }
});

function chunkFrames() { return Math.max(120, Math.min(960, Math.round(parseFloat($("chunk").value) * 48))); }
function applyAudio() {
  const bitrate = Math.round(parseFloat($("bitrate").value) * 1000) || 0, compress = +$("compress").value;
  const us = chunkFrames() * 2500 / 120, depth = Math.max(1, parseInt($("depth").value, 10) || 10);
  serverRaw = bitrate === 0;
  const b = new Uint8Array(22), v = new DataView(b.buffer);
  v.setInt32(2, bitrate); v.setInt32(6, compress); v.setInt32(10, us); v.setInt32(14, us); v.setInt32(18, depth);
  send("CF", b);
  if (player) player.port.postMessage({ depth: 3 });
  if (recorder) recorder.port.postMessage({ chunk: chunkFrames() });
  $("audioStat").textContent = (bitrate ? "Opus " + bitrate / 1000 + " kbit/s" : "raw") + " to me, " + (compress ? "Opus" : "raw") + " from me";
}
$("applyAudio").addEventListener("click", applyAudio);

async function startTalk() {
  await audioContext(); await ctx.resume();
  micStream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 2, echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
  const src = ctx.createMediaStreamSource(micStream);
  recorder = new AudioWorkletNode(ctx, "recorder", { numberOfInputs: 1, numberOfOutputs: 0 });
  recorder.port.postMessage({ chunk: chunkFrames() });
  src.connect(recorder);
  const compress = +$("compress").value;
  if (compress) {
    encoder = new AudioEncoder({
      output: (chunk) => {
        const d = new Uint8Array(chunk.byteLength); chunk.copyTo(d);
        // The station reads frames up to a raw chunk of 960 frames and ends
        // the connection on a longer one: such a packet is dropped here.
        if (d.length > 3840) { con.tx.dropped = (con.tx.dropped || 0) + 1; return; }
        send("SO", d); con.tx.sent++;
      },
      error: (e) => note("audio encoder: " + e.message)
    });
    // A constant rate keeps every packet small (32 kbit/s: 80 bytes in 20 ms).
    encoder.configure({ codec: "opus", sampleRate: 48000, numberOfChannels: 2, bitrate: 32000, bitrateMode: "constant",
      opus: { frameDuration: chunkFrames() * 1e6 / 48000 } });
  }
  let t = 0;
  recorder.port.onmessage = (e) => {
    // Chunks still queued when the microphone goes off are not sent.
    if (!talking) return;
    const [l, r] = e.data; con.tx.frames++;
    let sum = 0; for (let i = 0; i < l.length; i++) sum += l[i] * l[i];
    $("txLevel").style.width = Math.min(100, Math.sqrt(sum / l.length) * 300) + "%";
    if (compress && encoder) {
      const planar = new Float32Array(l.length * 2); planar.set(l, 0); planar.set(r, l.length);
      encoder.encode(new AudioData({ format: "f32-planar", sampleRate: 48000, numberOfFrames: l.length, numberOfChannels: 2, timestamp: t, data: planar }));
      t += l.length * 1e6 / 48000;
    } else {
      const d = new Uint8Array(l.length * 4), v = new DataView(d.buffer);
      for (let i = 0; i < l.length; i++) { v.setInt16(4 * i, Math.max(-1, Math.min(1, l[i])) * 32767, true); v.setInt16(4 * i + 2, Math.max(-1, Math.min(1, r[i])) * 32767, true); }
      send("SO", d); con.tx.sent++;
    }
  };
  talking = true; $("talk").classList.add("on"); note("microphone on: sent while the transceiver transmits");
}
function stopTalk() {
  talking = false; $("talk").classList.remove("on");
  if (micStream) micStream.getTracks().forEach((t) => t.stop());
  if (recorder) { recorder.port.onmessage = null; recorder.disconnect(); }
  if (encoder && encoder.state !== "closed") encoder.close();
  micStream = recorder = encoder = null; note("microphone off");
}
$("talk").addEventListener("click", () => (talking ? stopTalk() : startTalk().catch((e) => note("microphone: " + e.message))));
con.listen = () => $("listen").click();
con.talk = () => startTalk();
</script>
</body>
</html>
)HTML";
