// Push-to-talk (#ptt): a hold-to-talk button and the space bar while held,
// or a latching mode; the station sends the transceiver's keying words and
// says what is keyed ("keyed"), and releases at its time-out. The
// microphone's audio goes only while keyed.
import { con, $, note } from "./page.mjs";
import { onKey } from "./frames.mjs";
import { createPtt } from "./operating.mjs";
import { sendJson, onOpen } from "./connection.mjs";
import { setTransmitting, stopTalk } from "./audio.mjs";

const ptt = createPtt();
con.ptt = { keyed: false, sent: [] };

function tell(on) {
  if (on === null) return;
  // Released: the microphone stops at once, before the station answers.
  if (!on) setTransmitting(false);
  con.ptt.sent.push(on);
  sendJson({ ptt: on });
  show();
}

function show() {
  const b = $("pttHold");
  b.classList.toggle("on", con.ptt.keyed);
  b.textContent = con.ptt.keyed ? "TRANSMITTING" : ptt.latching ? "PTT (click)" : "PTT (hold, or space)";
}

function typing(e) {
  const t = e.target;
  return t && (t.tagName === "INPUT" || t.tagName === "SELECT" || t.tagName === "TEXTAREA");
}

export function initPtt() {
  $("ptt").innerHTML =
    '<div class="row"><label>push-to-talk</label><button id="pttHold" class="ptt">PTT</button>' +
    '<label class="inline"><input type="checkbox" id="pttLatch"> latch</label></div>' +
    '<div class="row dim" id="pttState">not keyed</div>';
  const hold = $("pttHold");
  hold.addEventListener("pointerdown", (e) => { e.preventDefault(); hold.setPointerCapture?.(e.pointerId); tell(ptt.down()); });
  for (const ev of ["pointerup", "pointercancel", "lostpointercapture"]) hold.addEventListener(ev, () => tell(ptt.up()));
  $("pttLatch").addEventListener("change", (e) => { tell(ptt.setLatching(e.target.checked)); show(); });
  // The space bar while held (not while typing, and not its repeats).
  window.addEventListener("keydown", (e) => {
    if (e.code !== "Space" || typing(e)) return;
    e.preventDefault();
    if (!e.repeat) tell(ptt.down());
  });
  window.addEventListener("keyup", (e) => {
    if (e.code !== "Space" || typing(e)) return;
    e.preventDefault();
    tell(ptt.up());
  });
  // Nothing stays keyed without its operator: the page hidden or closed.
  document.addEventListener("visibilitychange", () => { if (document.hidden) tell(ptt.release()); });
  window.addEventListener("pagehide", () => tell(ptt.release()));
  // Every connection starts with the microphone and PTT off.
  onOpen(() => { ptt.release(); con.ptt.keyed = false; setTransmitting(false); stopTalk(); show(); });
  onKey("keyed", (k) => {
    con.ptt.keyed = !!k.on;
    setTransmitting(con.ptt.keyed);
    // Released by the station (its time-out): the button lets go too. Its
    // answer to our own release may come after a new press: not that one.
    if (!k.on && k.why !== "released: PTT up") ptt.release();
    $("pttState").textContent = k.on
      ? `keyed on the ${k.path === "cat" ? "CAT relay" : "serial link"} (released after ${k.timeout} s)`
      : "not keyed" + (k.why ? ": " + k.why : "");
    if (!k.on && k.why && k.why.startsWith("released: time-out")) note("transmitter " + k.why);
    show();
  });
  show();
}
