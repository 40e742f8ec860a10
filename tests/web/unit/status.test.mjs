// The status text and a tune's progress as the page reads them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { parseStatus, parseTune } from "../../../src/remote/console/status.mjs";

const enc = new TextEncoder();
// band 4, mode, att, antenna, bypass, tuner, tuning, SWR 6, fwd 6, in 6,
// temp 4, supply 4, current 4, bank 2, error byte, versions 14.
const STATUS = "20m 1" + "2" + "1" + "0" + "T" + "1" + "001.50" + "0055.2" + "001.25" + "41.5" + "49.9" + "08.1" +
  "02" + "\x02" + "01.027 001.000";

test("the status text's fields", () => {
  const s = parseStatus(enc.encode(STATUS + ";"));
  assert.deepEqual(s, {
    band: "20m", mode: "1", attenuator: 2, antenna: 2, bypassed: false, tuner: "T", tuning: true, swr: 1.5,
    forward: 55.2, input: 1.25, temperature: 41.5, supply: 49.9, current: 8.1, bank: 2, error: 1,
    versions: "01.027 001.000",
  });
  // "0": no error; a text cut short is no status.
  assert.equal(parseStatus(enc.encode(STATUS.slice(0, 42) + "0" + STATUS.slice(43))).error, null);
  assert.equal(parseStatus(enc.encode(STATUS.slice(0, 56))), null);
});

test("a tune's progress line", () => {
  assert.deepEqual(parseTune(enc.encode("1W 0041 06.60 04.12 000 093 CL;")), {
    running: true, search: "W", samples: 41, swr: 6.6, best: 4.12, l: 0, c: 93, network: "CL",
  });
  for (const t of ["0C 0088 01.10 01.10 012 034 LC;", "1W 0041 06.60;", ""])
    assert.deepEqual(parseTune(t), { running: false }, t);
});
