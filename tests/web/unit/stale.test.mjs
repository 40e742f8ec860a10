// When the readouts are old, and how their age and a busy station are said.
import { test } from "node:test";
import assert from "node:assert/strict";
import { staleness, ageText, clockText, STALE_AFTER_MS, CHECK_EVERY_MS } from "../../../src/remote/console/stale.mjs";
import { busyText } from "../../../src/remote/console/busy.mjs";

test("stale once a second passes without a status, marked within 1.5 s", () => {
  assert.deepEqual(staleness(5000, null), { stale: false, ageMs: 0 }, "before the first status");
  assert.deepEqual(staleness(5000, 4000), { stale: false, ageMs: 1000 });
  assert.deepEqual(staleness(5001, 4000), { stale: true, ageMs: 1001 });
  assert.deepEqual(staleness(3000, 4000), { stale: false, ageMs: 0 }, "a clock step back is no age");
  // The check's period added to the rule: still inside 1.5 s.
  assert.ok(STALE_AFTER_MS + CHECK_EVERY_MS <= 1500);
});

test("an age and a time of day in words", () => {
  for (const [ms, text] of [[0, "0 s"], [1999, "1 s"], [59999, "59 s"], [60000, "1 min 00 s"], [125000, "2 min 05 s"],
    [3600000, "1 h 00 min"], [3 * 3600000 + 7 * 60000, "3 h 07 min"]])
    assert.equal(ageText(ms), text, String(ms));
  const d = new Date(2027, 0, 4, 9, 5, 7);
  assert.equal(clockText(d), "09:05:07");
  assert.equal(clockText(d, false), "09:05");
});

test("a busy station says since when", () => {
  const since = new Date(2027, 0, 4, 14, 2, 59).getTime() / 1000;
  assert.equal(busyText(since), "The station serves another operator since 14:02");
  assert.equal(busyText(0), "The station serves another operator");
  assert.equal(busyText(null), "The station serves another operator");
});
