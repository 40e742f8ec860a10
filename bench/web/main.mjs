// The bench's web panel: the live screen, the six buttons and the service
// keys, every control verb, and the readouts a tester watches, pushed by the
// bench as server-sent events.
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
// A word with blanks or quotes travels quoted, as the control channel reads it.
const word = v => /[\s"\\]/.test(v) ? '"' + v.replace(/[\\"]/g, c => "\\" + c) + '"' : v;
document.querySelectorAll("[data-ctl]").forEach(b => b.addEventListener("click", () => {
  const words = b.dataset.ctl.split(" ");
  if (words.length === 1 && words[0] === "#line") { const l = document.getElementById("line").value.trim(); if (l) ctl(l); return; }
  const line = words.map(w => {
    if (!w.startsWith("#")) return w;
    const el = document.getElementById(w.slice(1));
    delete el.dataset.edited;  // sent: the live value may show again
    const v = el.value.trim();
    return v === "" ? "" : word(v);
  }).filter(w => w !== "").join(" ");
  if (line.trim()) ctl(line);
}));
// A form field the user has typed into keeps its text until it is sent.
document.querySelectorAll("input, select").forEach(el => el.addEventListener("input", () => { el.dataset.edited = "1"; }));

// The forms show the station's own values: "ok key value key value ..."
// state lines of the peers, and what my_temp prints.
function pairs(text) {
  const o = {}, w = (text || "").trim().split(/\s+/);
  for (let i = 1; i + 1 < w.length; i += 2) o[w[i]] = w[i + 1];
  return o;
}
const figure = v => v === undefined || v === "" || isNaN(Number(v)) ? v : String(Number(v));
function fillForms(s) {
  const a = pairs(s.amp), t = pairs(s.trx), f = pairs(s.trx817), b = (s.board || "").trim().split(/\s+/);
  const live = { freq: a.counter, drive: figure(a.drive), tpa: figure(a.pa), tsink: figure(a.sink), ant: a.antenna,
    model: a.model, tfreq: t.vfo === "B" ? t["freq-b"] : t["freq-a"], tmode: t.mode, f817: f.freq, m817: f.mode,
    tcpu: figure(b[0]), tgpu: figure(b[1]) };
  for (const [id, v] of Object.entries(live)) {
    const el = document.getElementById(id);
    if (v === undefined || v === "" || el === document.activeElement || el.dataset.edited) continue;
    if (el.tagName === "SELECT" && ![...el.options].some(o => o.value === v)) continue;
    if (el.value !== v) el.value = v;
  }
}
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
  fillForms(s);
  for (const k of ["wire", "console", "commands"]) {
    const pre = document.getElementById(k);
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    pre.textContent = s[k].join("\n");
    if (atEnd) pre.scrollTop = pre.scrollHeight;
  }
}
const events = new EventSource("/events");
events.onmessage = m => show(JSON.parse(m.data));
