// Push-to-talk's rules (hold, latch, release on going away) and the panel
// view's rectangle frames.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createPtt, parseRect, buttonAt } from "../../../src/remote/console/operating.mjs";

test("held, PTT keys while down; latched, a press keys and the next releases", () => {
  const p = createPtt();
  assert.deepEqual([p.down(), p.down(), p.up(), p.up()], [true, null, false, null]);
  assert.equal(p.setLatching(true), null);
  assert.deepEqual([p.down(), p.up(), p.down(), p.up()], [true, null, false, null]);
  // Latched on, then latching turned off: released.
  p.down();
  assert.equal(p.setLatching(false), false);
  assert.equal(p.keyed, false);
});

test("going away (hidden, closed, a new connection) releases whatever the mode", () => {
  for (const latch of [false, true]) {
    const p = createPtt();
    p.setLatching(latch);
    p.down();
    assert.equal(p.release(), false, "latch " + latch);
    assert.equal(p.release(), null, "once");
    assert.equal(p.keyed, false);
  }
});

test("a rectangle frame: its place and its PNG, refused when it is not one", () => {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const body = new Uint8Array([0, 16, 1, 0, 0, 32, 0, 48, ...png]);
  const r = parseRect(body);
  assert.deepEqual([r.x, r.y, r.w, r.h, r.png.length], [16, 256, 32, 48, 8]);
  assert.equal(parseRect(new Uint8Array([0, 16, 1, 0, 0, 0, 0, 48, ...png])), null, "no width");
  assert.equal(parseRect(new Uint8Array([0, 16, 1, 0, 0, 32, 0, 48, 1, 2, 3, 4, 5, 6, 7, 8])), null, "not a PNG");
  assert.equal(parseRect(new Uint8Array(5)), null, "too short");
});

test("a press on the picture's bar is its cell's button; elsewhere none", () => {
  const cases = [[0, 470, 1], [133, 430, 1], [134, 430, 2], [400, 479, 4], [799, 420, 6], [400, 419, 0], [-1, 450, 0]];
  for (const [x, y, want] of cases) assert.equal(buttonAt(x, y), want, `${x},${y}`);
});
