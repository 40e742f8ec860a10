// The web panel's page: plain HTML, CSS and script, served as it stands.
#include "Web.h"

namespace bench {

// Draws the bench's control panel in a browser and turns clicks into control verbs. Control goes
// out through ctl(), which posts one line at a time to /ctl and shows the answer; the front-panel
// buttons, the service keys and the form buttons all end there. Data comes back on two separate
// paths: screenLoop() fetches /screen.png over and over and paints it on the canvas, while the
// /events stream brings one JSON state per message to show(), which fills the readouts and hands
// the tune to showTune(). The window.hfbench object gathers the frame count, the answers and the
// last state, so a test can drive the page.
const char kWebPage[] = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>hfamp bench</title>
<style>
  :root { --bg:#1d2026; --panel:#2a2f38; --text:#e6e6e6; --dim:#9aa3ad; --key:#3b4250; --keydown:#e0a030; --accent:#5fb3ff; }
  * { box-sizing: border-box; }
  body { margin:0; background:var(--bg); color:var(--text); font:14px/1.35 system-ui, sans-serif; }
  header { padding:8px 16px; background:#15171b; display:flex; gap:16px; align-items:baseline; }
  header h1 { font-size:16px; margin:0; }
  header .dim { color:var(--dim); }
  main { display:flex; gap:16px; padding:12px 16px; align-items:flex-start; flex-wrap:wrap; }
  .unit { background:#0d0f12; padding:14px; border-radius:10px; box-shadow:0 2px 10px #0008; }
  canvas#screen { display:block; width:800px; height:480px; background:#000; image-rendering:pixelated; }
  .keys { display:grid; grid-template-columns:repeat(6, 1fr); gap:8px; margin-top:12px; }
  .keys button, .service button { user-select:none; touch-action:none; }
  .keys button { height:44px; border-radius:8px; border:1px solid #555; background:var(--key); color:var(--text); font-size:15px; cursor:pointer; }
  .keys button.down { background:var(--keydown); color:#111; }
  .service { display:flex; gap:8px; margin-top:10px; align-items:center; }
  .service button { padding:4px 10px; border-radius:6px; border:1px solid #555; background:#30343c; color:var(--text); cursor:pointer; }
  .side { flex:1; min-width:420px; display:flex; flex-direction:column; gap:12px; }
  section { background:var(--panel); border-radius:8px; padding:10px 12px; }
  section h2 { font-size:13px; margin:0 0 8px; color:var(--accent); text-transform:uppercase; letter-spacing:.05em; }
  .row { display:flex; flex-wrap:wrap; gap:6px; align-items:center; margin:4px 0; }
  .row label { color:var(--dim); min-width:88px; }
  input, select { background:#1b1e24; color:var(--text); border:1px solid #4a505c; border-radius:4px; padding:3px 6px; width:96px; }
  input.wide { width:260px; }
  .row button { background:#3d4658; color:var(--text); border:1px solid #566; border-radius:4px; padding:3px 8px; cursor:pointer; }
  pre { margin:0; max-height:190px; overflow:auto; background:#14161a; padding:6px; border-radius:4px; font:12px/1.3 ui-monospace, monospace; white-space:pre-wrap; }
  .chips { display:flex; flex-wrap:wrap; gap:6px; min-height:24px; }
  .chip { background:#8a2b2b; border-radius:12px; padding:2px 10px; font-size:12px; }
  .ok { color:#7ed37e; } .err { color:#ff7b7b; }
  .hidden { display:none; }
  #answer { font:12px ui-monospace, monospace; }
</style>
</head>
<body>
<header><h1>hfamp bench</h1><span class="dim">the simulated station, live</span><span class="dim" id="fps">—</span></header>
<main>
  <div class="unit">
    <canvas id="screen" width="800" height="480"></canvas>
    <div class="keys" id="keys"></div>
    <div class="service"><span class="dim">service keyboard</span>
      <button data-key="F10">F10</button><button data-key="F11">F11</button>
      <button data-key="F12">F12</button><button data-key="SYSRQ">SysRq</button></div>
  </div>
  <div class="side">
    <section id="tuning" class="hidden"><h2>Tuning</h2>
      <div class="row"><label id="tuneProc"></label><span id="tuneN"></span><span id="tuneSwr"></span>
        <span id="tuneLC"></span></div></section>
    <section><h2>Errors</h2><div class="chips" id="errors"></div>
      <div class="row"><label>status text</label><span id="statusError">0</span></div>
      <div class="row"><label>amplifier</label><span id="ampState" class="dim"></span></div></section>
    <section><h2>Carrier</h2>
      <div class="row"><label>frequency Hz</label><input id="freq" value="14200000"><button data-ctl="amp freq #freq">set</button>
        <label>drive W</label><input id="drive" value="30"><button data-ctl="amp drive #drive">set</button>
        <button data-ctl="amp drive 0">off</button></div></section>
    <section><h2>Antennas</h2>
      <div class="row"><label>antenna</label><select id="ant"><option>1</option><option>2</option><option>3</option></select>
        <label>R Ω</label><input id="ohms" value="50"><label>X Ω</label><input id="react" value="0">
        <button data-ctl="amp antenna-load #ant #ohms #react">load</button></div>
      <div class="row"><label>model</label><select id="model"><option>dipole</option><option>vertical</option>
        <option>endfed</option><option>dummy</option></select><button data-ctl="amp antenna-model #ant #model">model</button>
        <label>SWR</label><input id="swr" value="1.5"><button data-ctl="amp antenna-swr #ant #swr">swr</button></div></section>
    <section><h2>Temperatures</h2>
      <div class="row"><label>PA °C</label><input id="tpa" value="45"><label>sink °C</label><input id="tsink" value="40">
        <button data-ctl="amp temp #tpa #tsink">set</button><button data-ctl="amp temp auto">auto</button>
        <label>CPU °C</label><input id="tcpu" value="45"><button data-ctl="board cpu #tcpu 47.0">board</button></div></section>
    <section><h2>Controller faults</h2>
      <div class="row"><label>silence s</label><input id="fsil" value="5"><button data-ctl="amp fault silence #fsil">silence</button>
        <label>CRC rate</label><input id="fcrc" value="1"><button data-ctl="amp fault crc #fcrc">crc</button></div>
      <div class="row"><label>refuse n</label><input id="fref" value="3"><button data-ctl="amp fault refuse #fref">refuse</button>
        <label>bits hex</label><input id="fbits" value="01"><button data-ctl="amp fault bits #fbits">bits</button>
        <button data-ctl="amp fault swr">high SWR</button><button data-ctl="amp fault reset">reset</button>
        <button data-ctl="amp fault clear">clear</button></div></section>
    <section><h2>Transceiver</h2>
      <div class="row"><label>VFO Hz</label><input id="tfreq" value="7100000"><button data-ctl="trx freq #tfreq">freq</button>
        <button data-ctl="trx vfo A">VFO A</button><button data-ctl="trx vfo B">VFO B</button>
        <label>mode</label><input id="tmode" value="1"><button data-ctl="trx mode #tmode">mode</button></div>
      <div class="row"><label>transmit</label><button data-ctl="trx tx on">on</button><button data-ctl="trx tx off">off</button>
        <label>silence s</label><input id="tsil" value="5"><button data-ctl="trx silence #tsil">silence</button>
        <label>FT-817 Hz</label><input id="f817" value="3600000"><button data-ctl="trx817 freq #f817">freq</button></div></section>
    <section><h2>Any control verb</h2>
      <div class="row"><input id="line" class="wide" placeholder="amp state"><button data-ctl="#line">send</button></div>
      <div class="row"><span id="answer" class="dim"></span></div></section>
    <section><h2>Amplifier wire</h2><pre id="wire"></pre></section>
    <section><h2>hfamp console</h2><pre id="console"></pre></section>
    <section><h2>Commands run</h2><pre id="commands"></pre></section>
  </div>
</main>
<script>
"use strict";
const hfbench = window.hfbench = { frames: 0, answers: [], state: null };

// Requests go out one after another, so a button's up never overtakes its down.
let queue = Promise.resolve();
function ctl(line) {
  const p = queue.then(async () => {
    const r = await fetch("/ctl", { method: "POST", body: line });
    const text = await r.text();
    hfbench.answers.push([line, text]);
    const a = document.getElementById("answer");
    a.textContent = line + "  →  " + text;
    a.className = text.startsWith("ok") ? "ok" : "err";
    return text;
  });
  queue = p.catch(() => {});
  return p;
}
hfbench.ctl = ctl;

// The six buttons: pointer down and up are the button's down and up, so a
// short click is a short press and holding is a long press, as on the panel.
const keys = document.getElementById("keys");
for (let n = 1; n <= 6; n++) {
  const b = document.createElement("button");
  b.textContent = n; b.id = "key" + n; b.title = "button " + n;
  let down = false;
  const release = () => { if (!down) return; down = false; b.classList.remove("down"); ctl("button up " + n); };
  b.addEventListener("pointerdown", e => { b.setPointerCapture(e.pointerId); down = true; b.classList.add("down"); ctl("button down " + n); });
  b.addEventListener("pointerup", release);
  b.addEventListener("pointercancel", release);
  b.addEventListener("lostpointercapture", release);
  keys.appendChild(b);
}
document.querySelectorAll("[data-key]").forEach(b => b.addEventListener("click", () => ctl("key " + b.dataset.key)));
document.querySelectorAll("[data-ctl]").forEach(b => b.addEventListener("click", () => {
  const line = b.dataset.ctl.split(" ").map(w => w.startsWith("#") ? document.getElementById(w.slice(1)).value.trim() : w).join(" ");
  if (line.trim()) ctl(line);
}));
document.getElementById("line").addEventListener("keydown", e => { if (e.key === "Enter") ctl(e.target.value.trim()); });

// The live screen: the next frame is asked for as soon as one is drawn, at
// most twenty a second.
const canvas = document.getElementById("screen"), g = canvas.getContext("2d");
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function screenLoop() {
  let shown = 0, since = performance.now();
  for (;;) {
    const t0 = performance.now();
    try {
      const r = await fetch("/screen.png?" + Date.now(), { cache: "no-store" });
      if (!r.ok) throw new Error(r.status);
      const bmp = await createImageBitmap(await r.blob());
      g.drawImage(bmp, 0, 0); bmp.close();
      hfbench.frames++; shown++;
    } catch (e) { await sleep(500); }
    const now = performance.now();
    if (now - since > 1000) {
      document.getElementById("fps").textContent = (shown * 1000 / (now - since)).toFixed(1) + " frames/s";
      shown = 0; since = now;
    }
    const dt = now - t0;
    if (dt < 50) await sleep(50 - dt);
  }
}
screenLoop();

// For tests and the curious: keep what the screen shows under a name, and
// count the pixels that changed since, between two rows.
const kept = {};
hfbench.keep = name => { kept[name] = g.getImageData(0, 0, 800, 480).data.slice(); return true; };
hfbench.changedSince = (name, y0 = 0, y1 = 480) => {
  const a = kept[name], b = g.getImageData(0, 0, 800, 480).data;
  let n = 0;
  for (let i = y0 * 800 * 4; i < y1 * 800 * 4; i += 4)
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
};

// A running tune, as the panel's progress row shows it (from the trace).
function showTune(t) {
  document.getElementById("tuning").classList.toggle("hidden", !(t && t.running));
  if (!t || !t.running) return;
  const swr = v => v >= 99.99 ? "trip" : v > 0 ? v.toFixed(2) : "--";
  document.getElementById("tuneProc").textContent = t.procedure;
  document.getElementById("tuneN").textContent = "N " + t.samples;
  document.getElementById("tuneSwr").textContent = "SWR " + (t.samples ? swr(t.swr) : "--") + " best " + swr(t.best);
  document.getElementById("tuneLC").textContent = "L " + t.l + "  C " + t.c + "  " + (t.network || "");
}

// The readouts, pushed by the bench.
function show(s) {
  hfbench.state = s;
  const chips = document.getElementById("errors");
  chips.replaceChildren(...s.errors.map(e => {
    const c = document.createElement("span"); c.className = "chip"; c.dataset.code = e.code;
    c.textContent = e.code + " " + e.name + " — " + e.text; return c;
  }));
  showTune(s.tune);
  document.getElementById("statusError").textContent = s.statusError;
  document.getElementById("ampState").textContent = s.amp;
  for (const k of ["wire", "console", "commands"]) {
    const pre = document.getElementById(k);
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    pre.textContent = s[k].join("\n");
    if (atEnd) pre.scrollTop = pre.scrollHeight;
  }
}
const events = new EventSource("/events");
events.onmessage = m => show(JSON.parse(m.data));
</script>
</body>
</html>
)HTML";

}  // namespace bench
