// A spectrum line put together from its 512-byte pieces.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createLineAssembler } from "../../../src/remote/console/bandscopeData.mjs";

function piece(total, offset, bytes) {
  const b = new Uint8Array(10 + bytes.length), v = new DataView(b.buffer);
  b[0] = 0x53; b[1] = 0x50;
  v.setUint32(2, total); v.setUint32(6, offset);
  b.set(bytes, 10);
  return b;
}
const line = (n) => Uint8Array.from({ length: n }, (_, i) => i % 251);

test("a line of three pieces comes whole at its last", () => {
  const a = createLineAssembler(), l = line(1100);
  assert.equal(a.push(piece(1100, 0, l.subarray(0, 512))), null);
  assert.equal(a.push(piece(1100, 512, l.subarray(512, 1024))), null);
  assert.deepEqual(a.push(piece(1100, 1024, l.subarray(1024))), l);
});

test("pieces without their line's start, or of another length, are dropped", () => {
  const a = createLineAssembler(), l = line(854);
  assert.equal(a.push(piece(854, 512, l.subarray(512))), null, "no start");
  assert.equal(a.push(piece(854, 0, l.subarray(0, 512))), null);
  assert.equal(a.push(piece(1706, 512, l.subarray(0, 342))), null, "another line's length");
  assert.equal(a.push(piece(854, 0, new Uint8Array(0)).subarray(0, 9)), null, "too short to read");
  assert.equal(a.push(piece(0, 0, new Uint8Array(0))), null, "an empty line");
  assert.equal(a.push(piece(70000, 0, new Uint8Array(0))), null, "past the largest line");
  // A fresh start after all that still makes its line.
  assert.equal(a.push(piece(854, 0, l.subarray(0, 512))), null);
  assert.deepEqual(a.push(piece(854, 512, l.subarray(512))), l);
});

test("the axis: as the station says, else centred on the transceiver", async () => {
  const { axisFor, hzAt, ticks, hzLabel, dbOfLevel } = await import("../../../src/remote/console/bandscopeData.mjs");
  const told = axisFor({ low: 13993937.5, binHz: 187.5 }, 854, 7000000);
  assert.deepEqual(told, { low: 13993937.5, binHz: 187.5, high: 14154062.5, known: true });
  assert.equal(hzAt(told, 0), 13993938);
  assert.equal(hzAt(told, 0.5), 14074000);
  assert.equal(hzAt(told, 2), 14154063, "a click past the end is the end");
  // Not told: 192 kHz over 1024 bins (854 shown), or half that for 1706.
  assert.deepEqual(axisFor(null, 854, 7100000), { low: 7100000 - 427 * 187.5, binHz: 187.5, high: 7100000 + 427 * 187.5, known: true });
  assert.equal(axisFor(null, 1706, 7100000).binHz, 93.75);
  assert.equal(axisFor(null, 854, null).known, false, "no centre: offsets only");
  assert.equal(axisFor({ source: "off" }, 854, null).known, false);

  assert.deepEqual(ticks(13993937.5, 14154062.5, 9), { step: 20000, at: [14000000, 14020000, 14040000, 14060000, 14080000, 14100000, 14120000, 14140000] });
  assert.deepEqual(ticks(-192, 63, 6).at, [-150, -100, -50, 0, 50]);
  assert.deepEqual(ticks(5, 5, 4), { step: 0, at: [] });
  assert.equal(hzLabel(14050000, 50000, true), "14.050");
  assert.equal(hzLabel(14074500, 500, true), "14.0745");
  assert.equal(hzLabel(-40000, 20000, false), "-40 kHz");
  assert.equal(hzLabel(40000, 20000, false), "+40 kHz");
  assert.equal(dbOfLevel(242), 50);
  assert.equal(dbOfLevel(0), -192);
});
