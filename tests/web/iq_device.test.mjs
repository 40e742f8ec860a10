// The remote console's USB spectrum in a real browser (Debian's Chromium
// through Playwright) against the bench's I/Q device: its two buttons ask
// for lines of 854 and 1706 bins, and each line the console puts together
// from its pieces shows the bench's tones in their bins at their levels
// over the bench's noise.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { BENCH, ctl, findChromium, freePort, waitFor } from "./benchlib.mjs";

const PASSWORD = "Sp3ctrum";
const RATE = 192000;
let bench, root, port, browser;
const read = (rel) => { try { return readFileSync(path.join(root, rel), "utf8"); } catch { return ""; } };

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), "hfamp-spectrum."));
  port = await freePort();
  execFileSync(BENCH, ["layout", root]);
  writeFileSync(path.join(root, "opt/set/setup.txt"),
    `Passphrase: ${PASSWORD}\nTcpPort: ${port}\nWebSocket: 1\nEnableFFT: 1\nEnableCAT: 1\n` +
    "AudioIn: benchin\nAudioOut: benchout\n");
  bench = spawn(BENCH, ["--root", root, "--quiet", "--no-web"], { stdio: ["ignore", "ignore", "inherit"] });
  await waitFor("the I/Q stream", () => read("var/log/syslog.log").includes("SYN transfer starting"), 180);
  await waitFor("the remote server", () => read("var/log/syslog.log").includes(`Listening on port ${port}`), 60);
  browser = await chromium.launch({ executablePath: findChromium(),
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking"] });
}, { timeout: 300000 });

after(async () => {
  if (browser) await browser.close();
  if (bench && bench.exitCode === null) {
    bench.kill("SIGTERM");
    await new Promise((r) => bench.once("exit", r));
  }
  if (root && !process.env.HFAMP_KEEP) rmSync(root, { recursive: true, force: true });
});

// Where a tone hz from the centre lands in a line: the FFT position after
// the half swap, then every second position from the first one kept.
const place = (hz, points, first) => (points / 2 + hz * points / RATE - first) / 2;

// Null when each tone peaks within one bin of its place at about its level
// (between two kept bins it reads up to 4 dB low) and the rest of the line
// lies well below the weakest tone; otherwise what is wrong.
function complaint(line, length, tones, points, first) {
  if (!line || line.length !== length) return `a line of ${line ? line.length : 0} bins`;
  for (const [hz, level] of tones) {
    const want = place(hz, points, first);
    let at = Math.max(0, Math.floor(want) - 6);
    for (let i = at; i <= Math.min(length - 1, Math.floor(want) + 7); i++) if (line[i] > line[at]) at = i;
    if (Math.abs(at - want) > 1 || line[at] - 192 < level - 4 || line[at] - 192 > level + 1)
      return `tone ${hz} Hz: ${line[at] - 192} at bin ${at}, wanted ${level} at ${want}`;
  }
  const rest = line.filter((_, i) => tones.every(([hz]) => Math.abs(i - place(hz, points, first)) > 12)).sort((a, b) => a - b);
  const floor = rest[rest.length >> 1] - 192, weakest = Math.min(...tones.map(([, l]) => l));
  return floor > weakest - 20 ? `a floor of ${floor} near the weakest tone (${weakest})` : null;
}

test("both USB line sizes show the bench's tones in their bins", { timeout: 180000 }, async () => {
  const tones = [[15000, -30], [-40031.25, -60], [62000, -45]];
  assert.match(ctl(root, "iq", "clear"), /^ok/);
  assert.match(ctl(root, "iq", "noise", "-100"), /^ok/);
  for (const [hz, level] of tones) assert.match(ctl(root, "iq", "tone", hz, level), /^ok/);

  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.fill("#password", PASSWORD);
  await page.click("#loginForm button");
  const con = (expr) => page.evaluate(expr);
  await waitFor("status frames", () => con(() => window.hfconsole.statusFrames > 2), 60);

  for (const [button, points, first, length] of [["usb854", 2048, 170, 854], ["usb1706", 4096, 341, 1706]]) {
    await page.click(`[data-source="${button}"]`);
    let last = "no line";
    try {
      await waitFor(`the tones in a line of ${length}`, async () => {
        last = complaint(await con(() => window.hfconsole.lastLine), length, tones, points, first);
        return last === null;
      }, 30);
    } catch (e) {
      assert.fail(`${button}: ${last}`);
    }
    assert.match(await page.textContent("#lines"), new RegExp(`${length} bins`));
  }
  await page.close();
});
