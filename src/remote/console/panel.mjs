// The station's screen and its six buttons (#panel). Opened, the station
// sends its screen as "PN" rectangles (only what changed, after the whole
// of it), drawn in order onto an 800 x 480 canvas. The buttons (and the
// bar's cells on the picture) send down and up: the station's own timing
// makes short and long presses, exactly as on its panel.
import { con, $, note } from "./page.mjs";
import { onKey, onBinary } from "./frames.mjs";
import { sendJson, onOpen } from "./connection.mjs";
import { parseRect, buttonAt } from "./operating.mjs";

con.panel = { open: false, rects: 0, bytes: 0, frames: 0, presses: [], drawn: 0 };
let chain = Promise.resolve(), held = 0, controlOn = true;

function draw(body) {
  const r = parseRect(body);
  if (!r) { note("panel: a rectangle frame not understood"); return; }
  con.panel.rects++; con.panel.bytes += body.length;
  // Decoded in turn, drawn in the order sent: a later rectangle of the same
  // place never goes under an earlier one.
  const decoded = createImageBitmap(new Blob([r.png], { type: "image/png" }));
  chain = chain.then(() => decoded).then((img) => {
    $("screen").getContext("2d").drawImage(img, r.x, r.y);
    img.close(); con.panel.drawn++;
  }).catch((e) => note("panel: " + e.message));
}

function press(button, down) {
  if (!controlOn) return;
  if (down) { held = button; con.panel.presses.push(button); }
  else if (held !== button) return;
  else held = 0;
  sendJson({ press: { button, down } });
  $("pb" + button).classList.toggle("on", down);
}

function release() { if (held) press(held, false); }

function setOpen(open) {
  con.panel.open = open;
  $("panelView").classList.toggle("hidden", !open);
  $("panelOpen").textContent = open ? "hide the panel" : "show the panel";
  sendJson({ panel: open });
}

export function initPanel() {
  $("panel").innerHTML =
    '<h2>Station panel</h2><div class="row"><button id="panelOpen">show the panel</button>' +
    '<span class="dim" id="panelStat"></span></div>' +
    '<div id="panelView" class="hidden"><canvas id="screen" width="800" height="480"></canvas>' +
    '<div class="panelButtons">' + [1, 2, 3, 4, 5, 6].map((n) => `<button id="pb${n}" data-button="${n}">${n}</button>`).join("") +
    '</div><div class="dim">Click for a short press, hold for the second function (the cells with a line).</div>' +
    '<div id="panelOff" class="notice hidden">Remote control is off at the station: the screen only.</div></div>';
  $("panelOpen").addEventListener("click", () => setOpen(!con.panel.open));
  for (let n = 1; n <= 6; n++) {
    const b = $("pb" + n);
    b.addEventListener("pointerdown", (e) => { e.preventDefault(); b.setPointerCapture?.(e.pointerId); press(n, true); });
    for (const ev of ["pointerup", "pointercancel", "lostpointercapture"]) b.addEventListener(ev, () => press(n, false));
  }
  // The bar's cells on the picture press their buttons too.
  const screen = $("screen");
  screen.addEventListener("pointerdown", (e) => {
    const box = screen.getBoundingClientRect();
    const n = buttonAt((e.clientX - box.left) * 800 / box.width, (e.clientY - box.top) * 480 / box.height);
    if (!n) return;
    e.preventDefault(); screen.setPointerCapture?.(e.pointerId); press(n, true);
  });
  for (const ev of ["pointerup", "pointercancel", "lostpointercapture"]) screen.addEventListener(ev, release);
  // A press never outlives the page's attention.
  document.addEventListener("visibilitychange", () => { if (document.hidden) release(); });
  window.addEventListener("pagehide", release);
  onBinary("PN", draw);
  onKey("panel", (p) => { con.panel.frames++; $("panelStat").textContent = `${p.width} × ${p.height}`; });
  onKey("control", (c) => {
    if (!("remote" in c)) return;
    controlOn = !!c.remote;
    $("panelOff").classList.toggle("hidden", controlOn);
    for (let n = 1; n <= 6; n++) $("pb" + n).disabled = !controlOn;
  });
  // A new connection: the view, if open, asks for the whole screen again.
  onOpen(() => { held = 0; if (con.panel.open) sendJson({ panel: true }); });
  // The frame rate, for the operator and the tests.
  let last = 0;
  setInterval(() => {
    const n = con.panel.drawn - last; last = con.panel.drawn;
    con.panel.rate = n;
    if (con.panel.open) $("panelStat").textContent = `${n} rectangles/s, ${(con.panel.bytes / 1024).toFixed(0)} KiB in all`;
  }, 1000);
}
