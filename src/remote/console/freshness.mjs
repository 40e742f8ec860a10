// Old data said as old: the readouts marked stale, with their age, once the
// status stops; the header says since when the station is unreachable; a
// silent controller link (which the station tells, and its own note says
// with its age) marks them too.
import { con, $ } from "./page.mjs";
import { onBinary, onKey } from "./frames.mjs";
import { onAnyFrame, onClose } from "./connection.mjs";
import { staleness, ageText, clockText, CHECK_EVERY_MS } from "./stale.mjs";

let lastStatusAt = null, lastFrameAt = null, closed = false, controller = null, markedAtMs = null;

// silent: the controller does not answer, since (epoch ms) when; false when
// it talks again.
export function markControllerSilent(silent, since) {
  controller = silent ? { since: Math.min(since ?? Date.now(), controller ? controller.since : Infinity) } : null;
  check();
}

function check() {
  const now = Date.now();
  const status = staleness(now, lastStatusAt), frames = staleness(now, lastFrameAt);
  // Unreachable: nothing at all for a while (status, heartbeats, audio), or
  // the connection gone.
  const unreachable = lastFrameAt !== null && (frames.stale || closed);
  const note = status.stale ?
    "No status for " + ageText(status.ageMs) + " (the last at " + clockText(new Date(lastStatusAt)) + "): the readouts are old" : "";
  const stale = status.stale || !!controller;
  // How old the last status was when this silence was first marked.
  if (!stale) markedAtMs = null;
  else if (markedAtMs === null) markedAtMs = status.stale ? status.ageMs : now - controller.since;
  $("station").classList.toggle("stale", stale);
  $("staleNote").classList.toggle("hidden", !note);
  $("staleNote").textContent = note;
  $("since").classList.toggle("hidden", !unreachable);
  if (unreachable) {
    $("since").textContent = "unreachable since " + clockText(new Date(lastFrameAt));
    $("rtt").textContent = "no answer";
  }
  con.stale = { stale, ageMs: controller && !status.stale ? now - controller.since : status.ageMs, unreachable,
    since: unreachable ? lastFrameAt : null, note, markedAtMs };
}

export function initFreshness() {
  onBinary("ST", () => { lastStatusAt = Date.now(); });
  // The station tells, once a second while it lasts, that its controller
  // does not answer (and says so in its own note): the readouts are then
  // the controller's last ones.
  onKey("ampLink", (l) => {
    markControllerSilent(!!l && l.live === false, Date.now() - 1000 * (Number(l && l.silentS) || 0));
  });
  onAnyFrame(() => { lastFrameAt = Date.now(); closed = false; });
  onClose(() => { closed = true; check(); });
  setInterval(check, CHECK_EVERY_MS);
}
