// A spectrum line put together from its 512-byte pieces.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createLineAssembler } from "../../../src/remote/console/spectrumData.mjs";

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
