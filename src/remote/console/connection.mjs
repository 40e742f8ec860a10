// The connection: password first, heartbeat every half second, and a
// reconnection after a drop (not after a refusal).
import { con, $, note, linkState } from "./page.mjs";
import { frame, onBinary, routeText, routeBinary } from "./frames.mjs";

let ws = null, password = "", authorised = false, retry = 0, hbTimer = null, openTimer = null;
// The network frozen, as tests need it: nothing more goes out on this
// connection, which is left open for the station to drop.
let frozen = false;
con.freezeNetwork = () => { frozen = true; };
const openHandlers = [], loginHandlers = [];

// Called at each connection's open, after the password went (to send its
// settings), and at its first status frame (logged in).
export function onOpen(fn) { openHandlers.push(fn); }
export function onLogin(fn) { loginHandlers.push(fn); }

export function send(tag, bytes) {
  if (!(ws && ws.readyState === 1 && authorised) || frozen) return;
  const f = frame(tag, bytes);
  if (f.length > con.maxFrame.length) con.maxFrame = { length: f.length, tag };
  ws.send(f);
}
con.send = send;
// A JSON command of the console's own (a text frame), once logged in.
export function sendJson(obj) {
  if (!(ws && ws.readyState === 1 && authorised) || frozen) return false;
  ws.send(JSON.stringify(obj));
  return true;
}

function heartbeat() {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setFloat64(0, performance.now());
  send("HB", b);
}
onBinary("HB", (_, b) => {
  if (b.length < 18) return;
  const sent = new DataView(b.buffer, b.byteOffset + 10, 8).getFloat64(0);
  con.rtt = performance.now() - sent;
  $("rtt").textContent = "round trip " + con.rtt.toFixed(0) + " ms";
});

function connect() {
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";
  linkState("connecting…");
  ws = new WebSocket(url);
  frozen = false;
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
    for (const fn of openHandlers) fn();
  };
  ws.onmessage = (m) => {
    if (typeof m.data === "string") { routeText(m.data); return; }
    const b = new Uint8Array(m.data);
    if (!gotStatus && b.length >= 2 && b[0] === 0x53 && b[1] === 0x54) {
      gotStatus = true; retry = 0; linkState("connected", "ok"); $("login").classList.add("hidden"); note("logged in");
      for (const fn of loginHandlers) fn();
    }
    routeBinary(b);
  };
  ws.onclose = () => {
    if (hbTimer) { hbTimer.terminate(); hbTimer = null; } clearTimeout(openTimer);
    authorised = false;
    if (opened && !gotStatus) {
      // Closed before the first status frame: the password was refused.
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

export function startLogin() {
  $("loginForm").addEventListener("submit", (e) => { e.preventDefault(); password = $("password").value; $("message").textContent = ""; connect(); });
}
