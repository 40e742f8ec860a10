// Old data said as old: the readouts marked stale, with their age, once the
// status stops; the header says since when the station is unreachable; a
// silent controller link (told by the station, in the panel's words) marks
// them too.
import { con, $ } from "./page.mjs";
import { onBinary } from "./frames.mjs";
import { onAnyFrame, onClose } from "./connection.mjs";
import { staleness, ageText, clockText, CHECK_EVERY_MS } from "./stale.mjs";

let lastStatusAt = null, lastFrameAt = null, closed = false, controller = null, markedAtMs = null;

// text: the panel's own words for the silent link ("Comm Err ST"), since:
// when it went silent (epoch ms); null when it talks again.
export function markControllerSilent(text, since) {
  controller = text ? { text, since: since ?? Date.now() } : null;
  check();
}

function check() {
  const now = Date.now();
  const status = staleness(now, lastStatusAt), frames = staleness(now, lastFrameAt);
  // Unreachable: nothing at all for a while (status, heartbeats, audio), or
  // the connection gone.
  const unreachable = lastFrameAt !== null && (frames.stale || closed);
  let note = "";
  if (controller) {
    note = controller.text + ": the amplifier's readouts are " + ageText(now - controller.since) + " old";
  }
  if (status.stale) {
    note = "No status for " + ageText(status.ageMs) + " (the last at " + clockText(new Date(lastStatusAt)) + "): the readouts are old";
  }
  const stale = !!note;
  // How old the last status was when this silence was first marked.
  if (!stale) markedAtMs = null;
  else if (markedAtMs === null) markedAtMs = status.stale ? status.ageMs : now - controller.since;
  $("station").classList.toggle("stale", stale);
  $("staleNote").classList.toggle("hidden", !stale);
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
  onAnyFrame(() => { lastFrameAt = Date.now(); closed = false; });
  onClose(() => { closed = true; check(); });
  setInterval(check, CHECK_EVERY_MS);
}
