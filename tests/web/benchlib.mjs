// What the browser tests share: the bench's programs, Debian's Chromium,
// waiting for a condition, the bench's control verbs, a free port and the
// loudest sample the bench's playback device recorded, and the console's
// audio both ways.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";

export const BUILD = process.env.HFAMP_BUILD || path.resolve(import.meta.dirname, "../../build/release");
export const BENCH = path.join(BUILD, "hfamp-bench");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns something true (returned); fails after seconds.
export async function waitFor(what, fn, seconds = 60) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("never happened: " + what);
    await sleep(200);
  }
}

// One request to the bench on root; its answer line.
export function ctl(root, ...words) {
  try { return execFileSync(BENCH, ["ctl", root, ...words.map(String)], { encoding: "utf8" }).trim(); }
  catch (e) { return (e.stdout || "").trim(); }
}

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(":"))
    for (const name of ["chromium", "chromium-browser"]) {
      try { execFileSync("test", ["-x", path.join(dir, name)]); return path.join(dir, name); } catch {}
    }
  throw new Error("no chromium on PATH (scripts/setup installs Debian's chromium)");
}

// The largest left-channel sample of 16-bit stereo PCM.
export function playbackPeak(raw) {
  let peak = 0;
  for (let i = 0; i + 1 < raw.length; i += 4) peak = Math.max(peak, Math.abs(raw.readInt16LE(i)));
  return peak;
}

// On a console page logged in to the bench on root: the bench's capture
// tone decoded by the browser's own Opus decoder, then the page's
// microphone (Chromium's fake one): nothing goes while the transmitter is
// not keyed, and it is heard at the bench's playback device once the
// console's push-to-talk (latched) keys the transceiver; released, the
// transceiver is back to receive.
export async function checkAudioBothWays(page, root) {
  const con = (expr) => page.evaluate(expr);
  const playback = path.join(root, "var/log/playback.raw");
  const size = () => { try { return statSync(playback).size; } catch { return 0; } };
  await page.click("#listen");
  await waitFor("decoded audio", () => con(() => window.hfconsole.rx.decoded > 30), 30);
  assert.ok(await con(() => window.hfconsole.rx.level) > 0.02, "the bench's tone is heard");

  await page.click("#talk");
  await waitFor("microphone chunks", () => con(() => window.hfconsole.tx.frames > 25), 30);
  assert.equal(await con(() => window.hfconsole.tx.sent), 0, "no microphone audio while not keyed");
  await page.check("#pttLatch");
  await page.click("#pttHold");
  await waitFor("the transceiver keyed by the console", () => / tx on /.test(ctl(root, "trx", "state")), 30);
  const start = size();
  await waitFor("microphone chunks sent", () => con(() => window.hfconsole.tx.sent > 50), 30);
  await waitFor("the playback device playing", () => size() > start + 48000 * 4, 30);
  const peak = playbackPeak(readFileSync(playback).subarray(start));
  assert.ok(peak > 1000, `the microphone's sound reached the device (peak ${peak})`);
  await page.click("#pttHold");
  await waitFor("the transceiver released", () => / tx off /.test(ctl(root, "trx", "state")), 30);
  const sent = await con(() => window.hfconsole.tx.sent);
  await page.waitForTimeout(400);
  // One packet may still leave the encoder; then nothing.
  assert.ok(await con(() => window.hfconsole.tx.sent) <= sent + 1, "the microphone stops with the release");
  await page.uncheck("#pttLatch");
  await page.click("#talk");
}
