// The remote console from another computer: Chromium opens it by a name
// other than localhost (station.lan, mapped to 127.0.0.1 so nothing leaves
// this machine). Over https, trusting exactly the station's own key, the
// page is a secure context: it logs in, hears the bench's capture tone
// through the browser's decoder and sends the fake microphone's audio to
// the bench's playback device while the transceiver transmits. Over plain
// http it says at once that sound needs the https address. It also shows
// what the panel shows: meters to the amplifier's rating, the bank as
// BANK0, an error as its tile's text, and a CAT box that says the relay is
// off on a station whose transceiver has no CAT port.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createHash, X509Certificate } from "node:crypto";
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { BENCH, waitFor, freePort, findChromium, ctl as ctlAt, checkAudioBothWays } from "./benchlib.mjs";

const PASSWORD = "T1sConsole";

let bench, root, port, browser, plain;
const read = (rel) => { try { return readFileSync(path.join(root, rel), "utf8"); } catch { return ""; } };
const ctl = (...words) => ctlAt(root, ...words);
// The hash Chromium takes to trust one key: base64 of SHA-256 over the
// certificate's public key info.
function spkiHash(pem) {
  const spki = new X509Certificate(pem).publicKey.export({ type: "spki", format: "der" });
  return createHash("sha256").update(spki).digest("base64");
}

// A bench station with the console's settings. cat false: the
// transceiver's CAT port answers nothing from the start, so the relay finds
// no port and stays off (and the remote side with it), as on a station
// without one.
async function startStation({ cat }) {
  const at = mkdtempSync(path.join(tmpdir(), "hfamp-console-tls."));
  const p = await freePort();
  execFileSync(BENCH, ["layout", at]);
  writeFileSync(path.join(at, "opt/set/setup.txt"),
    `Passphrase: ${PASSWORD}\nTcpPort: ${p}\nWebSocket: 1\nEnableRead: 1\nEnableWrite: 1\nEnableCAT: 1\n` +
    "AudioIn: benchin\nAudioOut: benchout\nAutoTuneMode: 0\nNumBanco: 0\nMAXbank: 3\n");
  writeFileSync(path.join(at, "var/bench/audio-source"), "tone 700 0.4\n");
  const proc = spawn(BENCH, ["--root", at, "--quiet", "--no-web"], { stdio: ["ignore", "ignore", "inherit"] });
  const log = () => { try { return readFileSync(path.join(at, "var/log/syslog.log"), "utf8"); } catch { return ""; } };
  if (!cat) {
    await waitFor("the bench's control channel", () => ctlAt(at, "ping").startsWith("ok"), 60);
    ctlAt(at, "trx", "cat", "off");
  }
  await waitFor("the remote server", () => log().includes(`Listening on port ${p}`), 120);
  if (cat) await waitFor("the playback device", () => log().includes("output audio interface benchout opened"), 120);
  return { proc, root: at, port: p };
}
async function stopStation(s) {
  if (!s) return;
  if (s.proc.exitCode === null) {
    s.proc.kill("SIGTERM");
    await new Promise((r) => s.proc.once("exit", r));
  }
  if (!process.env.HFAMP_KEEP) rmSync(s.root, { recursive: true, force: true });
}

before(async () => {
  const s = await startStation({ cat: true });
  ({ root, port } = s);
  bench = s;
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required",
      "--host-resolver-rules=MAP station.lan 127.0.0.1",
      "--ignore-certificate-errors-spki-list=" + spkiHash(read("opt/set/remote.crt"))],
  });
}, { timeout: 240000 });

after(async () => {
  if (browser) await browser.close();
  await stopStation(bench);
  await stopStation(plain);
});

test("over plain http from another name the console says sound needs https", { timeout: 300000 }, async () => {
  // A second station, whose transceiver has no CAT port.
  plain = await startStation({ cat: false });
  const page = await browser.newPage();
  await page.goto(`http://station.lan:${plain.port}/`);
  assert.equal(await page.evaluate(() => window.isSecureContext), false);
  assert.equal(await page.isVisible("#secure"), true);
  assert.equal(await page.getAttribute("#secure a", "href"), `https://station.lan:${plain.port}/`);
  assert.match(await page.textContent("#secureLogin"), /Sound needs the secure address/);
  // The password's real place, not the status page.
  assert.match(await page.textContent("#login"), /Remote Password/);
  assert.match(await page.textContent("#login"), /Passphrase:/);
  assert.doesNotMatch(await page.textContent("#login"), /status page/);

  // Logged in all the same (no sound): listening says why it cannot.
  await page.fill("#password", PASSWORD);
  await page.click("#loginForm button");
  await waitFor("status frames over ws", () => page.evaluate(() => window.hfconsole.statusFrames > 5), 60);
  await page.click("#listen");
  await waitFor("the reason there is no sound", () => page.evaluate(() => window.hfconsole.log.some((l) => /secure address/.test(l))), 10);

  // The CAT relay is off: the box says so, and the session goes on.
  await waitFor("the CAT box saying the relay is off", () => page.isVisible("#catOff"), 60);
  assert.equal(await page.isDisabled("#sendCat"), true);
  const frames = await page.evaluate(() => window.hfconsole.statusFrames);
  await waitFor("status frames going on", () => page.evaluate((n) => window.hfconsole.statusFrames > n + 25, frames), 30);
  await page.close();
  await stopStation(plain);
  plain = null;
});

test("over https the console is a secure context with sound both ways", { timeout: 300000 }, async () => {
  const context = await browser.newContext({ permissions: ["microphone"] });
  const page = await context.newPage();
  const con = (expr) => page.evaluate(expr);
  await page.goto(`https://station.lan:${port}/`);
  assert.equal(await con(() => window.isSecureContext), true);
  assert.deepEqual(await con(() => ["AudioEncoder" in window, "AudioDecoder" in window, !!navigator.mediaDevices,
    typeof AudioWorkletNode]), [true, true, true, "function"]);
  assert.equal(await page.isVisible("#secure"), false);

  await page.fill("#password", PASSWORD);
  await page.click("#loginForm button");
  await waitFor("status frames over wss", () => con(() => window.hfconsole.statusFrames > 5), 60);
  assert.match(read("var/log/syslog.log"), /password accepted/);

  // What the panel shows: a 60 W station's scale, BANK0.
  assert.deepEqual(await con(() => [window.hfconsole.rating, window.hfconsole.forwardTicks.at(-1)]), [60, 60]);
  assert.equal(await page.textContent("#bank"), "BANK0");
  // The CAT relay runs: the box takes text.
  await waitFor("the CAT relay on", () => con(() => window.hfconsole.catRelay === true), 30);
  assert.equal(await page.isVisible("#catOff"), false);

  // An error as its tile reads.
  ctl("amp", "fault", "swr");
  await waitFor("the error's tile text", async () => (await page.textContent("#error")) === "HI SWR error", 30);
  assert.match(await page.getAttribute("#error", "class"), /stop/);
  ctl("amp", "fault", "clear");
  await waitFor("the error gone", async () => (await page.textContent("#error")) !== "HI SWR error", 60);

  // Audio both ways: the bench's tone decoded, the microphone at the playback device.
  await checkAudioBothWays(page, root);
  await context.close();
});
