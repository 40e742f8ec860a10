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
import { mkdtempSync, mkdirSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { BUILD, BENCH, sleep, waitFor, freePort, findChromium, ctl as ctlAt, checkAudioBothWays } from "./benchlib.mjs";

const OUT = process.env.HFAMP_WEB_OUT || path.join(BUILD, "web-test");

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

// The console's error list: each item's text (the tile's two lines) and
// colour class.
const errorsShown = (page) => page.$$eval("#errors li", (items) => items.map((li) => [li.firstChild.textContent, li.className]));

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
  // The password itself travels in the clear here, and the login says so.
  assert.match(await page.textContent("#plainLogin"), /password travels unencrypted/);
  assert.equal(await page.getAttribute("#plainLogin a", "href"), `https://station.lan:${plain.port}/`);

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

  // A setting that is no number in its range is refused with a message, and
  // nothing goes to the station.
  const acks = () => page.evaluate(() => window.hfconsole.log.filter((l) => l === "audio settings acknowledged").length);
  const before = await acks();
  for (const [id, text, message] of [["#bitrate", "abc", /to me kbit\/s: a number from 6 to 510, or 0 for raw PCM/],
    ["#chunk", "15", /chunk ms: 2\.5, 5, 10 or 20/], ["#depth", "0", /buffer: a whole number from 1 to 99/]]) {
    const was = await page.inputValue(id);
    await page.fill(id, text);
    await page.click("#applyAudio");
    assert.match(await page.textContent("#audioError"), message);
    assert.equal(await page.getAttribute(id, "aria-invalid"), "true");
    await page.fill(id, was);
  }
  await page.fill("#divide", "x");
  await page.click("#setDivide");
  assert.match(await page.textContent("#spectrumError"), /divider: a whole number from 1 to 1000/);
  await page.click("#applyAudio");
  await waitFor("the corrected settings acknowledged", async () => (await acks()) > before, 30);
  assert.equal(await page.textContent("#audioError"), "");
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
  assert.equal(await page.isVisible("#plainLogin"), false);
  // The page's modules came gzip'd (the browser takes gzip).
  const sizes = await con(() => performance.getEntriesByType("resource").filter((r) => r.name.endsWith(".mjs"))
    .map((r) => [r.name, r.encodedBodySize, r.decodedBodySize]));
  assert.ok(sizes.length >= 5, `modules loaded: ${JSON.stringify(sizes)}`);
  for (const [name, encoded, decoded] of sizes) assert.ok(encoded > 0 && encoded <= decoded, `${name}: ${encoded} of ${decoded} bytes`);
  assert.ok(sizes.some(([, encoded, decoded]) => encoded < decoded * 0.7), "the modules compressed");
  // The page's icon is the station's own, not a 404.
  assert.equal(await con(async () => (await fetch("/favicon.svg")).status), 200);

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
  await waitFor("the error's tile text", async () => (await errorsShown(page)).some(([t, c]) => t === "HI SWR error" && c === "stop"), 30);
  ctl("amp", "fault", "clear");
  await waitFor("the error gone", async () => (await errorsShown(page)).length === 0, 60);

  // Audio both ways: the bench's tone decoded, the microphone at the playback device.
  await checkAudioBothWays(page, root);
  await context.close();
});

// The hfamp that the bench on this station runs (a child of the bench).
function controllerPid(station) {
  return Number(execFileSync("pgrep", ["-P", String(station.proc.pid), "-x", "hfamp"], { encoding: "utf8" }).trim().split("\n")[0]);
}

// Nothing wider than the screen, every section on it, in the page's order on
// a phone; on a phone, every control big enough for a finger.
async function checkLayout(page, phone) {
  const m = await page.evaluate(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { id: el.id || el.tagName, left: r.left, right: r.right, top: r.top + scrollY, height: r.height }; };
    const sections = ["header", "#login", "#station", "#spectrum", "#audio", "#catSection", "#messages"]
      .map((q) => document.querySelector(q)).filter((el) => el.offsetParent !== null || el.tagName === "HEADER").map(box);
    // A box to tick is reached through its label.
    const target = (el) => (["checkbox", "radio"].includes(el.type) && el.closest("label")) || el;
    const controls = [...document.querySelectorAll("button, input, select")].filter((el) => el.offsetParent !== null)
      .map((el) => { const r = target(el).getBoundingClientRect(); return { what: el.id || el.textContent.trim() || el.name, w: r.width, h: r.height }; });
    return { width: innerWidth, scroll: document.documentElement.scrollWidth, sections, controls };
  });
  assert.ok(m.scroll <= m.width, `the page is ${m.scroll} px wide in a ${m.width} px window`);
  for (const s of m.sections) {
    assert.ok(s.left >= 0 && s.right <= m.width + 0.5 && s.height > 0, `${s.id} on the screen: ${JSON.stringify(s)}`);
  }
  if (!phone) return;
  for (let i = 1; i < m.sections.length; i++) assert.ok(m.sections[i].top > m.sections[i - 1].top, `${m.sections[i].id} after ${m.sections[i - 1].id}`);
  for (const c of m.controls) assert.ok(c.w >= 44 && c.h >= 44, `${c.what}: ${c.w.toFixed(0)} x ${c.h.toFixed(0)} px`);
}

test("on a desktop and a phone: the layout, the spectrum's source and axis, stale readouts", { timeout: 300000 }, async () => {
  const viewports = [["desktop", { viewport: { width: 1366, height: 900 } }],
    ["phone", { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 }]];
  for (const [name, options] of viewports) {
    const ctx = await browser.newContext(options);
    // Closed whatever happens: an operator left logged in keeps the next out.
    try {
      let page = await ctx.newPage();
      const con = (expr, arg) => page.evaluate(expr, arg);
      const login = async () => {
        await page.goto(`https://station.lan:${port}/`);
        // The login at the top, the width of the screen at most.
        const box = await page.locator("#login").boundingBox();
        assert.ok(box.y < 150 && box.x >= 0 && box.x + box.width <= options.viewport.width, `${name}: the login at ${JSON.stringify(box)}`);
        await checkLayout(page, name === "phone");
        await page.fill("#password", PASSWORD);
        await page.click("#loginForm button");
        await waitFor(`${name}: status frames`, () => con(() => window.hfconsole.statusFrames > 5), 60);
      };
      await login();
      await checkLayout(page, name === "phone");

      // Lines at once, the source shown marked, a frequency axis and a dB scale.
      await waitFor(`${name}: spectrum lines without a click`, () => con(() => window.hfconsole.lines > 3), 30);
      const pressed = () => page.$$eval("[data-source]", (bs) => bs.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.dataset.source));
      assert.equal((await pressed()).length, 1, "one source marked");
      const axis = await con(() => window.hfconsole.spectrum.axis);
      assert.ok(axis.ticks.length >= 3 && axis.high > axis.low, `${name}: an axis ${JSON.stringify(axis)}`);

      if (name === "desktop") {
        // Off: no more lines; kept across a reload and its new login; back on.
        await page.click("[data-source='off']");
        await waitFor("off marked", async () => (await pressed()).join() === "off", 15);
        const lines = await con(() => window.hfconsole.lines);
        await sleep(1500);
        assert.equal(await con(() => window.hfconsole.lines), lines, "no line drawn while off");
        // A new page of the same browser, which keeps the choice; the old
        // page leaves first, so the new one is the operator at once.
        await page.close();
        page = await ctx.newPage();
        await login();
        await waitFor("the choice kept across a new connection", async () => (await pressed()).join() === "off", 15);
        await sleep(1500);
        assert.equal(await con(() => window.hfconsole.lines), 0, "still off after the reconnect");
        await page.click("[data-source='serial']");
        await waitFor("serial marked", async () => (await pressed()).join() === "serial", 15);
        await waitFor("lines again", () => con(() => window.hfconsole.lines > 3), 30);
        continue;
      }

      // The controller stops: the readouts are marked stale with their age,
      // the header says since when the station is unreachable.
      const pid = controllerPid(bench);
      assert.equal(await con(() => window.hfconsole.stale.stale), false);
      process.kill(pid, "SIGSTOP");
      try {
        await waitFor("the readouts marked stale", () => con(() => window.hfconsole.stale.stale), 15);
        // The page's own measure of how old the last status was when it marked
        // them (1.25 s by its rule; a loaded machine's timers may run late).
        const marked = await con(() => window.hfconsole.stale.markedAtMs);
        assert.ok(marked > 1000 && marked < 2500, `marked stale ${marked} ms after the last status`);
        assert.match(await page.getAttribute("#station", "class"), /stale/);
        await waitFor("its age counting", async () => /^No status for [3-9] s \(the last at \d\d:\d\d:\d\d\)/.test(await page.textContent("#staleNote")), 15);
        assert.match(await page.textContent("#since"), /^unreachable since \d\d:\d\d:\d\d$/);
        assert.equal(await page.textContent("#rtt"), "no answer");
        await checkLayout(page, true);
      } finally {
        process.kill(pid, "SIGCONT");
      }
      await waitFor("fresh readouts again", () => con(() => !window.hfconsole.stale.stale && !window.hfconsole.stale.unreachable), 60);
      assert.equal(await page.isVisible("#staleNote"), false);
      assert.equal(await page.isVisible("#since"), false);
      mkdirSync(OUT, { recursive: true });
      await page.screenshot({ path: path.join(OUT, "remote-console-phone.png"), fullPage: true });
    } finally {
      await ctx.close();
    }
  }
});

// The station's screen now against the console's panel canvas, in the page:
// the share of equal pixels below the top line (its clock runs), and
// whether the button bar is the same exactly.
async function panelMatches(page) {
  const out = path.join(root, "panel-now.png");
  execFileSync(BENCH, ["snapshot", root, out]);
  const png = readFileSync(out).toString("base64");
  return page.evaluate(async (b64) => {
    const img = await createImageBitmap(await (await fetch("data:image/png;base64," + b64)).blob());
    const c = new OffscreenCanvas(800, 480), g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const want = g.getImageData(0, 0, 800, 480).data;
    const have = document.getElementById("screen").getContext("2d").getImageData(0, 0, 800, 480).data;
    let same = 0, total = 0, bar = true;
    for (let y = 40; y < 480; y++)
      for (let x = 0; x < 800; x++) {
        const i = 4 * (y * 800 + x);
        const eq = want[i] === have[i] && want[i + 1] === have[i + 1] && want[i + 2] === have[i + 2];
        total++; if (eq) same++;
        if (y >= 420 && !eq) bar = false;
      }
    return { same: same / total, bar };
  }, png);
}

test("over https the console operates the station: its panel, controls and push-to-talk", { timeout: 300000 }, async () => {
  const context = await browser.newContext({ permissions: ["microphone"] });
  const page = await context.newPage();
  const con = (expr, arg) => page.evaluate(expr, arg);
  const state = (peer) => ctl(peer, "state");
  await page.goto(`https://station.lan:${port}/`);
  await page.fill("#password", PASSWORD);
  await page.click("#loginForm button");
  await waitFor("status frames", () => con(() => window.hfconsole.statusFrames > 5), 60);
  await waitFor("remote control on", () => con(() => window.hfconsole.control.remote === true), 30);

  // The panel: the whole screen first, then it follows the station's.
  await page.click("#panelOpen");
  await waitFor("the panel drawn as the station shows it", async () => {
    const m = await panelMatches(page);
    return m.bar && m.same > 0.98;
  }, 30);
  // A press from the console is the panel's press: SET shows the menu,
  // the same screen as the bench's own SET press shows.
  const keep = () => con(() => { window.kept = document.getElementById("screen").getContext("2d").getImageData(0, 0, 800, 480).data; });
  const likeKept = () => con(() => {
    const now = document.getElementById("screen").getContext("2d").getImageData(0, 0, 800, 480).data;
    let same = 0;
    for (let i = 4 * 800 * 40; i < now.length; i += 4) if (now[i] === window.kept[i] && now[i + 1] === window.kept[i + 1] && now[i + 2] === window.kept[i + 2]) same++;
    return same / (800 * 440);
  });
  const settled = async (what) => waitFor(what, async () => { const m = await panelMatches(page); return m.bar && m.same > 0.98; }, 30);
  await keep();
  await page.click("#pb5");
  await waitFor("the console's SET press on the screen", async () => (await likeKept()) < 0.9, 30);
  await settled("the menu in the console's panel");
  await keep();
  await page.click("#pb1");  // BACK
  await waitFor("back to the main screen", async () => (await likeKept()) < 0.9, 30);
  await settled("the main screen in the console's panel");
  ctl("button", "press", "5");
  await waitFor("the bench's SET press", async () => (await likeKept()) > 0.98, 30);
  await settled("the bench's menu in the console's panel");
  ctl("button", "press", "1");
  await waitFor("back again", async () => (await likeKept()) < 0.9, 30);

  // Everyday controls: standby and operate change the amplifier.
  await page.click("#ctl-standby");
  await waitFor("standby: bypassed", () => / bypass 1 /.test(state("amp")), 30);
  await page.click("#ctl-operate");
  await waitFor("operate: in line", () => / bypass 0 /.test(state("amp")), 30);
  await waitFor("each control answered", () => con(() => window.hfconsole.control.done.length >= 2), 30);

  // The picture of the console with the panel open (docs/), under a carrier.
  ctl("amp", "drive", "30");
  // The carrier in the readouts first: the station's screen draws it in
  // the same cycle, so the panel then settles with the needles up.
  await waitFor("the carrier in the console's readouts", () => con(() => parseFloat(document.getElementById("fwd").textContent) > 10), 30);
  await settled("the needles up in the console's panel");
  const out = process.env.HFAMP_WEB_OUT || path.join(BUILD, "web-test");
  mkdirSync(out, { recursive: true });
  // From the top: the header stays in sight while the page scrolls, and a
  // whole-page picture taken scrolled would show it mid-page.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(out, "remote-console-panel.png"), fullPage: true });
  ctl("amp", "drive", "0");


  // Push-to-talk held: keyed while the button is down; the space bar too.
  await page.hover("#pttHold");
  await page.mouse.down();
  await waitFor("keyed while held", () => / tx on /.test(state("trx")), 30);
  await page.mouse.up();
  await waitFor("released when let go", () => / tx off /.test(state("trx")), 30);
  await page.click("#band");  // focus off the buttons
  await page.keyboard.down("Space");
  await waitFor("keyed by the space bar", () => / tx on /.test(state("trx")), 30);
  await page.keyboard.up("Space");
  await waitFor("released with the space bar", () => / tx off /.test(state("trx")), 30);
  // Hidden, the page lets go.
  await page.keyboard.down("Space");
  await waitFor("keyed again", () => / tx on /.test(state("trx")), 30);
  await con(() => { Object.defineProperty(document, "hidden", { value: true, configurable: true }); document.dispatchEvent(new Event("visibilitychange")); });
  await waitFor("released when hidden", () => / tx off /.test(state("trx")), 30);
  await page.keyboard.up("Space");
  await con(() => { Object.defineProperty(document, "hidden", { value: false, configurable: true }); });

  // Latched and the network frozen: the station drops the console at its
  // heartbeat rule and releases the transceiver; the page logs in again
  // with the microphone and PTT off, and nothing transmits.
  await page.click("#talk");
  await page.check("#pttLatch");
  await page.click("#pttHold");
  await waitFor("latched on", () => / tx on /.test(state("trx")), 30);
  const logins = await con(() => window.hfconsole.statusFrames);
  await con(() => window.hfconsole.freezeNetwork());
  await waitFor("released after the drop", () => / tx off /.test(state("trx")), 10);
  assert.match(read("var/log/syslog.log"), /remote transmission released: RX; on the CAT relay \(the client's connection ended: heartbeat silence\)/);
  await waitFor("logged in again", () => con(() => window.hfconsole.log.filter((l) => l === "logged in").length >= 2), 30);
  assert.ok(await con(() => window.hfconsole.statusFrames) > logins);
  assert.deepEqual(await con(() => [window.hfconsole.ptt.keyed, document.getElementById("talk").classList.contains("on")]),
    [false, false], "after the reconnect PTT and the microphone are off");
  await sleep(1500);
  assert.match(state("trx"), / tx off /, "a reconnect does not transmit");
  await page.uncheck("#pttLatch");
  await context.close();
});

// What the panel says, on a desktop and on a phone: every active error with
// the panel's own texts (a trip before a warning), the frequency and the TX
// lamp as the transceiver moves and keys, and click-to-tune moving the bench
// transceiver's VFO through the station's CAT relay.
for (const [name, options] of [["desktop", { viewport: { width: 1280, height: 900 } }],
  ["phone", { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }]]) {
  test(`on a ${name}: every error as the panel says it, the frequency, TX and click-to-tune`, { timeout: 300000 }, async (t) => {
    const context = await browser.newContext(options);
    // The station serves one client: this one goes whatever happens.
    t.after(() => context.close());
    const page = await context.newPage();
    const con = (expr, arg) => page.evaluate(expr, arg);
    await page.goto(`https://station.lan:${port}/`);
    await page.fill("#password", PASSWORD);
    await page.press("#password", "Enter");
    await waitFor("status frames", () => con(() => window.hfconsole.statusFrames > 5), 60);
    await waitFor("the CAT relay on", () => con(() => window.hfconsole.catRelay === true), 30);

    // Two errors at once, both with the panel's texts: the trip first, then
    // the controller's link silent (its gave-up command on the Comm tile).
    ctl("amp", "fault", "swr");
    await waitFor("the trip", async () => (await errorsShown(page)).some(([t]) => t === "HI SWR error"), 30);
    ctl("amp", "fault", "silence", "10");
    await waitFor("the silent link said", () => page.isVisible("#ampSilent"), 10);
    await waitFor("both errors", async () => (await errorsShown(page)).length === 2, 40);
    // The Comm tile names the command the link gave up (a status or a frequency poll).
    const [trip, comm] = await errorsShown(page);
    assert.deepEqual(trip, ["HI SWR error", "stop"]);
    assert.match(comm[0], /^Comm Err (ST|FM)$/);
    assert.equal(comm[1], "warn");
    // The link back, the fault cleared, the warning reset on the panel (RESET): none left.
    ctl("amp", "fault", "clear");
    await waitFor("the link back", async () => !(await page.isVisible("#ampSilent")), 30);
    await waitFor("the trip gone", async () => !(await errorsShown(page)).some(([t]) => t === "HI SWR error"), 30);
    ctl("button", "press", "6");
    await waitFor("no error left", async () => (await errorsShown(page)).length === 0, 30);

    // The frequency and the TX lamp follow the transceiver.
    ctl("trx", "freq", "3600000");
    await waitFor("3.600MHz", async () => (await page.textContent("#freq")) === "3.600MHz", 30);
    assert.equal(await page.isVisible("#freq"), true);
    ctl("trx", "tx", "on");
    await waitFor("the TX lamp lit", () => con(() => document.getElementById("txLamp").classList.contains("on")), 30);
    ctl("trx", "tx", "off");
    await waitFor("the TX lamp out", () => con(() => !document.getElementById("txLamp").classList.contains("on")), 30);

    // Click-to-tune on the serial link's line: the VFO moves, and the
    // station follows it; a frequency off the line is refused, said why.
    await con(() => window.hfconsole.send("ST", "RUMOFT00"));
    await waitFor("the serial line's axis", () => con(() => window.hfconsole.lines > 0), 30);
    await con(() => window.hfconsole.qsy(3610000));
    await waitFor("the VFO on 3.610 MHz", () => / freq-a 3610000 /.test(ctl("trx", "state")), 30);
    await waitFor("3.610MHz", async () => (await page.textContent("#freq")) === "3.610MHz", 30);
    await con(() => window.hfconsole.qsy(7100000));
    await waitFor("the refusal", () => con(() => window.hfconsole.log.some((l) => /refused qsy: the frequency is not on the spectrum shown/.test(l))), 30);
    assert.match(ctl("trx", "state"), / freq-a 3610000 /);
    ctl("trx", "freq", "14074000");
  });
}
