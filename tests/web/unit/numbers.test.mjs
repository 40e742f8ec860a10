// A settings field takes a number in its range, or says what it takes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { parseNumber } from "../../../src/remote/console/numbers.mjs";

const KBITS = ["to me kbit/s", 6, 510, { also: { 0: "raw PCM" } }];
const CHUNK = ["chunk ms", 2.5, 20, { oneOf: [2.5, 5, 10, 20] }];
const DIVIDER = ["divider", 1, 1000, { whole: true }];

test("numbers in range are taken", () => {
  for (const [text, rule, value] of [["32", KBITS, 32], [" 6 ", KBITS, 6], ["510", KBITS, 510], ["0", KBITS, 0],
    ["24.5", KBITS, 24.5], ["2.5", CHUNK, 2.5], ["20", CHUNK, 20], ["10.0", CHUNK, 10], ["1", DIVIDER, 1],
    ["1000", DIVIDER, 1000], ["+4", DIVIDER, 4]])
    assert.deepEqual(parseNumber(text, ...rule), { value }, text);
});

test("anything else is refused with what the field takes", () => {
  for (const [text, rule] of [["abc", KBITS], ["", KBITS], ["5", KBITS], ["511", KBITS], ["-1", KBITS], ["1e3", KBITS],
    ["0x20", KBITS], ["32kbit", KBITS], ["Infinity", KBITS], ["NaN", KBITS], ["15", CHUNK], ["40", CHUNK],
    ["0", DIVIDER], ["2.5", DIVIDER], ["1001", DIVIDER], ["4 4", DIVIDER]])
    assert.ok("error" in parseNumber(text, ...rule), text);
  assert.deepEqual(parseNumber("abc", ...KBITS), { error: 'to me kbit/s: a number from 6 to 510, or 0 for raw PCM, not "abc"' });
  assert.deepEqual(parseNumber("15", ...CHUNK), { error: 'chunk ms: 2.5, 5, 10 or 20, not "15"' });
  assert.deepEqual(parseNumber(" ", ...DIVIDER), { error: "divider: a whole number from 1 to 1000" });
});
