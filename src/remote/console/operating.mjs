// The rules of operating from the console that need no browser: the
// push-to-talk's state (hold, space bar, latch) and the panel view's
// rectangle frames. No DOM here: node's tests load it.

// Push-to-talk. Held (the button or the space bar) it keys while held; in
// latching mode a press keys and the next one releases. Whatever the mode,
// the page's going away (hidden, closed) and every new connection release
// it. Each call returns true (key), false (release) or null (no change).
export function createPtt() {
  let latch = false, keyed = false;
  const set = (on) => { if (on === keyed) return null; keyed = on; return on; };
  return {
    get keyed() { return keyed; },
    get latching() { return latch; },
    setLatching(on) { latch = !!on; return on ? null : set(false); },
    down() { return latch ? set(!keyed) : set(true); },
    up() { return latch ? null : set(false); },
    // The page hidden or closed, a new connection, the station's release.
    release() { return set(false); },
  };
}

// A "PN" frame's body (after the tag): the rectangle and its PNG, or null.
export function parseRect(b) {
  if (b.length < 8 + 8) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.length);
  const r = { x: v.getUint16(0), y: v.getUint16(2), w: v.getUint16(4), h: v.getUint16(6), png: b.subarray(8) };
  const sig = [0x89, 0x50, 0x4e, 0x47];
  if (r.w === 0 || r.h === 0 || sig.some((c, i) => r.png[i] !== c)) return null;
  return r;
}

// The six cells of the station's button bar, as x ranges of its 800-pixel
// screen: a press under a cell of the picture is that button's.
export const BAR_TOP = 420;
export function buttonAt(x, y, width = 800) {
  if (y < BAR_TOP || x < 0 || x >= width) return 0;
  return Math.min(6, Math.floor(x * 6 / width) + 1);
}
