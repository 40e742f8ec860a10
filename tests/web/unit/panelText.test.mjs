// The station's truths as the page says them, which must be the panel's.
import { test } from "node:test";
import assert from "node:assert/strict";
import { frequencyText, swrText, paVoltageText, errorItems, tuneTexts } from "../../../src/remote/console/panelText.mjs";

test("the frequency as the panel draws it", () => {
  for (const [hz, text] of [[14074000, "14.074MHz"], [3600000, "3.600MHz"], [1000000, "1.000MHz"],
    [999999, "999.999kHz"], [800, "800Hz"], [0, ""], [undefined, ""]])
    assert.equal(frequencyText(hz), text, String(hz));
});

test("SWR: idle is no number, a trip the needle's infinity", () => {
  for (const [swr, text] of [[0, "—"], [0.5, "—"], [1, "1.00"], [2.214, "2.21"], [99.98, "99.98"], [99.99, "∞"],
    [100, "∞"], [NaN, "—"]])
    assert.equal(swrText(swr), text, String(swr));
});

test("the PA supply: the 60 W board's no-reading above 20 V", () => {
  for (const [v, rating, text] of [[13.6, 60, "13.6"], [20, 60, "20.0"], [21.6, 60, "-----"], [49.9, 120, "49.9"],
    [21.6, 120, "21.6"], [NaN, 60, "—"]])
    assert.equal(paVoltageText(v, rating), text, `${v} ${rating}`);
});

test("errors with the tiles' texts, a tune's trips with their count", () => {
  assert.deepEqual(errorItems([
    { code: 1, lines: ["HI SWR", "error"], error: true, tune: false },
    { code: 4, lines: ["Comm", "Err ST"], error: false, tune: false },
    { code: 1, lines: ["HI SWR", "error"], error: true, tune: true, trips: 5 },
    { code: 4, lines: ["Comm", "warn "], error: false, tune: false },
  ]), [
    { code: 1, text: "HI SWR error", error: true, tune: false },
    { code: 4, text: "Comm Err ST", error: false, tune: false },
    { code: 1, text: "HI SWR error", error: true, tune: true, note: "during the tune: 5 trips" },
    { code: 4, text: "Comm warn", error: false, tune: false },
  ]);
  assert.deepEqual(errorItems(undefined), []);
});

test("the tune row while it runs, and its result after", () => {
  assert.equal(tuneTexts({ running: false }), null);
  assert.deepEqual(tuneTexts({ running: true, search: "Complete", samples: 26, swr: "trip", best: "1.31", l: 12, c: 40,
    network: "CL", trips: 1, seconds: 4.2 }), { title: "Tuning", search: "Complete search", samples: "N 26",
    swr: "SWR trip best 1.31", setting: "L 12  C 40  CL", trips: "1 trip", time: "4.2 s" });
  assert.deepEqual(tuneTexts({ running: false, ended: "done", search: "Wide", samples: 146, best: "1.08", l: 3, c: 77,
    network: "LC", trips: 0, seconds: 9.7 }), { title: "Last tune", search: "Wide search, done", samples: "146 samples",
    swr: "SWR 1.08", setting: "L 3  C 77  LC", trips: "", time: "9.7 s" });
  assert.equal(tuneTexts({ running: false, ended: "stopped", search: "Fine", samples: 3, best: "--", l: 0, c: 0,
    network: "ByP", trips: 0, seconds: 1 }).search, "Fine search, stopped");
});
