// The remote console in a real browser (Debian's Chromium through
// Playwright, with Chromium's fake microphone) against the bench: served by
// hfamp's own remote port, it refuses a wrong password with a message, logs
// in, shows the power and SWR the bench's carrier and load make, draws the
// transceiver's spectrum, round-trips CAT text, steps the bank, plays the
// received audio and sends the microphone's audio that the bench's playback
// device records while the transceiver transmits; a second console meets a
// station that is serving the first.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { BUILD, BENCH, sleep, waitFor, freePort, findChromium, ctl as ctlAt, checkAudioBothWays } from "./benchlib.mjs";

const OUT = process.env.HFAMP_WEB_OUT || path.join(BUILD, "web-test");
const PASSWORD = "C0ns0le";

let bench, root, port, browser, otherBrowser;
const launch = () => chromium.launch({
  executablePath: findChromium(),
  args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required"],
});
const read = (rel) => { try { return readFileSync(path.join(root, rel), "utf8"); } catch { return ""; } };
const ctl = (...words) => ctlAt(root, ...words);

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), "hfamp-console."));
  port = await freePort();
  execFileSync(BENCH, ["layout", root]);
  writeFileSync(path.join(root, "opt/set/setup.txt"),
    `Passphrase: ${PASSWORD}\nTcpPort: ${port}\nWebSocket: 1\nEnableRead: 1\nEnableWrite: 1\nEnableCAT: 1\n` +
    "AudioIn: benchin\nAudioOut: benchout\nAutoTuneMode: 0\nNumBanco: 0\nMAXbank: 3\n");
  writeFileSync(path.join(root, "var/bench/audio-source"), "tone 700 0.4\n");
  bench = spawn(BENCH, ["--root", root, "--quiet", "--no-web"], { stdio: ["ignore", "ignore", "inherit"] });
  await waitFor("the remote server", () => read("var/log/syslog.log").includes(`Listening on port ${port}`), 120);
  await waitFor("the playback device", () => read("var/log/syslog.log").includes("output audio interface benchout opened"), 120);
  browser = await launch();
}, { timeout: 240000 });

after(async () => {
  if (browser) await browser.close();
  if (otherBrowser) await otherBrowser.close();
  if (bench && bench.exitCode === null) {
    bench.kill("SIGTERM");
    await new Promise((r) => bench.once("exit", r));
  }
  if (root && !process.env.HFAMP_KEEP) rmSync(root, { recursive: true, force: true });
});

async function login(page, password) {
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.fill("#password", password);
  await page.click("#loginForm button");
}

test("a wrong password is refused with a message", { timeout: 60000 }, async () => {
  const page = await browser.newPage();
  await login(page, "wrong-one");
  await waitFor("the refusal", async () => (await page.textContent("#message")).includes("Password refused"), 30);
  await page.close();
  await sleep(2500);  // the station makes the next accept wait after a refusal
});

test("the console operates the station", { timeout: 300000 }, async () => {
  const context = await browser.newContext({ permissions: ["microphone"], viewport: { width: 1300, height: 1000 } });
  // A second operator's console, opened while the station is free; it
  // logs in later, while the first is connected.
  const other = await (otherBrowser = await launch()).newPage();
  await other.goto(`http://127.0.0.1:${port}/`);
  const page = await context.newPage();
  const con = (expr) => page.evaluate(expr);
  await login(page, PASSWORD);
  await waitFor("status frames", () => con(() => window.hfconsole.statusFrames > 5), 60);
  assert.equal(await page.isVisible("#login"), false);

  // The bench's carrier and load, as meters and readouts.
  ctl("amp", "antenna-swr", "1", "1.8");
  ctl("amp", "drive", "30");
  const state = await waitFor("forward power on the console", async () => {
    const s = await con(() => window.hfconsole.status);
    return s && s.forward > 5 ? s : null;
  }, 30);
  const bench = ctl("amp", "state");
  const out = parseFloat(bench.match(/ out ([\d.]+)/)[1]);
  assert.ok(Math.abs(state.forward - out) < Math.max(5, out * 0.2), `forward ${state.forward} against the bench's ${out}`);
  assert.ok(state.swr > 1.4 && state.swr < 2.3, `SWR ${state.swr} for a 1.8 load`);
  assert.match(await page.textContent("#fwd"), /\d/);
  ctl("amp", "drive", "0");

  // The transceiver's spectrum (the serial link's lines).
  await page.click("[data-source='serial']");
  await waitFor("spectrum lines", () => con(() => window.hfconsole.lines > 5), 30);
  const line = await con(() => window.hfconsole.lastLine);
  assert.ok(line.length >= 512, `a line of ${line.length}`);
  assert.ok(Math.max(...line) > Math.min(...line), "a line with stations above the noise");

  // CAT text to the transceiver and its answer back.
  await page.fill("#cat", "FA;");
  await page.click("#sendCat");
  await waitFor("the CAT answer", () => con(() => window.hfconsole.cat.some((l) => /^< FA\d{11};/.test(l))), 30);

  // The bank key.
  const bank = (await con(() => window.hfconsole.status)).bank;
  await page.click("#nextBank");
  await waitFor("the next bank", async () => (await con(() => window.hfconsole.status)).bank === (bank + 1) % 3, 30);
  // The status tells of the bank before its save is done: wait for the file.
  const saved = new RegExp(`NumBanco: ${(bank + 1) % 3}`);
  await waitFor("the next bank saved", () => saved.test(read("opt/set/setup.txt")), 30);

  // Audio both ways: the bench's tone decoded, the microphone at the playback device.
  await checkAudioBothWays(page, root);

  // One client at a time: the second console meets a busy station.
  await other.fill("#password", PASSWORD);
  await other.click("#loginForm button");
  // The station answers at once: busy since the first operator logged in,
  // said at the login, which tries again by itself.
  await waitFor("the busy message", async () => /^The station serves another operator since \d\d:\d\d; trying again every 5 s\.$/
    .test(await other.textContent("#message")), 30);
  const since = await other.evaluate(() => window.hfconsole.busy.since);
  assert.ok(Math.abs(since * 1000 - Date.now()) < 600000, `busy since ${since}`);
  assert.equal(await other.isVisible("#login"), true);
  assert.match(await other.textContent("#link"), /another operator/);

  mkdirSync(OUT, { recursive: true });
  await page.screenshot({ path: path.join(OUT, "remote-console.png"), fullPage: true });
  await context.close();
  // The slot free: the second console comes in on its own next try.
  await waitFor("the second console logged in", () => other.evaluate(() => window.hfconsole.statusFrames > 2), 30);
  assert.equal(await other.isVisible("#login"), false);
  await other.close();
});
