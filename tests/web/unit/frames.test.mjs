// The page's frame routing: every handler of a key gets its value, a fault
// in one does not keep the frame from the others, binary frames by tag.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRouter, frame } from "../../../src/remote/console/frames.mjs";

test("a text frame's keys go to every handler registered for them", () => {
  const r = createRouter(), seen = [], errors = [];
  r.onError((e) => errors.push(e));
  r.onKey("errors", (v) => seen.push(["a", v]));
  r.onKey("errors", () => { throw new Error("broken module"); });
  r.onKey("errors", (v, whole) => seen.push(["c", v, whole.cat]));
  r.onKey("cat", (v) => seen.push(["cat", v]));
  assert.deepEqual(r.text('{"errors":[1,2],"cat":false,"later":1}'), ["later"]);
  assert.deepEqual(seen, [["a", [1, 2]], ["c", [1, 2], false], ["cat", false]]);
  assert.deepEqual(errors, ["errors: broken module"]);
});

test("text that is not a JSON object is reported, not routed", () => {
  const r = createRouter(), errors = [];
  let called = 0;
  r.onError((e) => errors.push(e));
  r.onKey("0", () => called++);
  for (const t of ["not json", "[1]", "null", "7", '"x"']) assert.equal(r.text(t), null, t);
  assert.equal(called, 0);
  assert.equal(errors.length, 5);
  assert.match(errors[0], /^station: /);
});

test("binary frames go by their two-letter tag, body and whole frame", () => {
  const r = createRouter(), seen = [];
  r.onBinary("ST", (body, whole) => seen.push([Array.from(body), whole.length]));
  r.onBinary("ST", (body) => seen.push(body.length));
  assert.equal(r.binary(frame("ST", "ab")), "ST");
  assert.equal(r.binary(frame("SP", new Uint8Array([1]))), "SP");
  assert.equal(r.binary(new Uint8Array([0x53])), null);
  assert.deepEqual(seen, [[[0x61, 0x62], 4], 2]);
});

test("a client frame is its tag and then its body", () => {
  assert.deepEqual(Array.from(frame("CA", "FA;")), [0x43, 0x41, 0x46, 0x41, 0x3b]);
  assert.deepEqual(Array.from(frame("TQ", "")), [0x54, 0x51]);
  assert.deepEqual(Array.from(frame("HB", new Uint8Array([9, 8]))), [0x48, 0x42, 9, 8]);
});
