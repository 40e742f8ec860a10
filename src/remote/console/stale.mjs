// When the readouts stop being news. The station sends its status at every
// supervisor tick (40 ms): a second without one is no jitter but a silence,
// and a check four times a second marks it within 1.25 s. No DOM here:
// node's tests load it.

export const STALE_AFTER_MS = 1000;
export const CHECK_EVERY_MS = 250;

// lastAt: when the last status came (ms, same clock as now), or null before
// the first.
export function staleness(now, lastAt) {
  if (lastAt === null || lastAt === undefined) return { stale: false, ageMs: 0 };
  const ageMs = Math.max(0, now - lastAt);
  return { stale: ageMs > STALE_AFTER_MS, ageMs };
}

// "4 s", "2 min 05 s", "1 h 03 min".
export function ageText(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return s + " s";
  const m = Math.floor(s / 60);
  if (m < 60) return m + " min " + String(s % 60).padStart(2, "0") + " s";
  return Math.floor(m / 60) + " h " + String(m % 60).padStart(2, "0") + " min";
}

const two = (n) => String(n).padStart(2, "0");
// The local time of day, "14:02:07" (seconds: false gives "14:02").
export function clockText(date, seconds = true) {
  return two(date.getHours()) + ":" + two(date.getMinutes()) + (seconds ? ":" + two(date.getSeconds()) : "");
}
