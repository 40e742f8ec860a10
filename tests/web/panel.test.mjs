// The bench's web panel in a real browser (Debian's Chromium driven by
// Playwright): the live screen follows the carrier, the buttons walk the
// panel's menus and hold for a long press, an injected fault shows on the
// live screen and in the error readout, and the page leaves a screenshot.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

import { BUILD, BENCH, sleep, waitFor, findChromium } from "./benchlib.mjs";

const OUT = process.env.HFAMP_WEB_OUT || path.join(BUILD, "web-test");

let bench, root, url, browser, page;

const read = (rel) => { try { return readFileSync(path.join(root, rel), "utf8"); } catch { return ""; } };

function ctl(...words) {
  try {
    return execFileSync(BENCH, ["ctl", root, ...words.map(String)], { encoding: "utf8" }).trim();
  } catch (e) {
    return (e.stdout || "").trim();
  }
}

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), "hfamp-web."));
  bench = spawn(BENCH, ["--root", root, "--quiet", "--web", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  bench.stdout.on("data", (d) => { out += d; });
  url = await waitFor("the web panel's address", () => {
    const m = out.match(/^web: (http:\/\/127\.0\.0\.1:\d+\/)$/m);
    return m && m[1];
  }, 60);
}, { timeout: 90000 });

after(async () => {
  if (browser) await browser.close();
  if (bench && bench.exitCode === null) {
    bench.kill("SIGTERM");
    await new Promise((r) => bench.once("exit", r));
  }
  if (root) rmSync(root, { recursive: true, force: true });
});

test("the web panel shows the live screen and drives the station", { timeout: 240000 }, async () => {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  browser = await chromium.launch({ executablePath: findChromium(), args });
  page = await browser.newPage({ viewport: { width: 1500, height: 1000 } });
  await page.goto(url);

  // The controller's splash ends and the working screen comes.
  await waitFor("frames on the live screen", () => page.evaluate(() => window.hfbench.frames > 5));
  await waitFor("the supervisor, after the splash", () => read("var/log/syslog.log").includes("Timer thread started"), 120);
  await sleep(2000);
  // The screen keeps coming (its rate is the page's own readout, not a test).
  const seen = await page.evaluate(() => window.hfbench.frames);
  await waitFor("more frames", () => page.evaluate((n) => window.hfbench.frames > n + 5, seen), 30);

  // Below the clock of the status line, which changes every second.
  const keep = (name) => page.evaluate((n) => window.hfbench.keep(n), name);
  const changed = (name, y0 = 26, y1 = 480) => page.evaluate(([n, a, b]) => window.hfbench.changedSince(n, a, b), [name, y0, y1]);
  const answered = (line) => page.evaluate((l) => window.hfbench.answers.filter(([q]) => q === l).map(([, a]) => a), line);
  // A click held as long as a hand holds one: a press shorter than the
  // panel's sampling on a loaded machine would not be seen.
  const press = async (n) => {
    await page.click("#key" + n, { delay: 150 });
    await waitFor(`button ${n} released`, async () => (await answered("button up " + n)).length > 0, 10);
  };

  // The forms show the station's own values, and follow what changes them
  // from outside the page; a field being typed into keeps its text.
  const value = (id) => page.inputValue("#" + id);
  await waitFor("the transceiver's VFO in its form", async () => (await value("tfreq")) === "14074000", 30);
  for (const [words, id, shown] of [[["trx", "freq", "7100000"], "tfreq", "7100000"],
    [["amp", "freq", "3650000"], "freq", "3650000"], [["board", "cpu", "52.5", "48"], "tcpu", "52.5"],
    [["trx817", "freq", "21074000"], "f817", "21074000"]]) {
    assert.ok(ctl(...words).startsWith("ok"), words.join(" "));
    await waitFor(`${words.join(" ")} in #${id}`, async () => (await value(id)) === shown, 30);
  }
  await page.fill("#tfreq", "10100000");
  assert.ok(ctl("trx", "freq", "7150000").startsWith("ok"));
  await waitFor("the amplifier's counter following", async () => (await value("freq")) !== "3650000", 30);
  assert.equal(await value("tfreq"), "10100000", "the typed value stays");
  // One my_temp a second: the repeats fold into one line with their count.
  await waitFor("folded repeats in COMMANDS RUN", () => page.evaluate(() =>
    /^my_temp  \u00d7\d+$/m.test(document.getElementById("commands").textContent)), 30);

  // The forms of the other verbs: a word with blanks reaches the bench as one word.
  await page.fill("#fcmd", "reboot");
  await page.fill("#fcode", "5");
  await page.fill("#ftext", "not now, said \"the board\"");
  await page.click("[data-ctl='fail #fcmd #fcode #ftext']");
  await waitFor("the failing stand-in", async () => (await answered("fail reboot 5 \"not now, said \\\"the board\\\"\""))
    .some((a) => a === "ok reboot fails with 5"), 10);
  assert.equal(read("var/bench/fail/reboot"), "5 not now, said \"the board\"\n");
  await page.click("[data-ctl='unfail #fcmd']");
  await waitFor("the stand-in working again", async () => (await answered("unfail reboot")).length > 0, 10);
  assert.equal(read("var/bench/fail/reboot"), "");

  // The receive audio the capture device gives the station.
  await page.fill("#ahz", "700");
  await page.click("[data-ctl='audio source tone #ahz #alevel']");
  await waitFor("the tone as the source", async () => (await answered("audio source tone 700 0.5"))
    .some((a) => a === "ok tone 700 0.500000"), 10);
  assert.equal(read("var/bench/audio-source"), "tone 700 0.500000\n");
  await page.click("[data-ctl='audio source silence']");
  await waitFor("silence again", async () => (await answered("audio source silence")).length > 0, 10);

  // The carrier: a 30 W drive moves the forward needle (meters above row 270).
  await keep("idle");
  await page.fill("#freq", "14200000");
  await page.click("[data-ctl='amp freq #freq']");
  await page.fill("#drive", "30");
  await page.click("[data-ctl='amp drive #drive']");
  await waitFor("the bench's answer", async () => (await answered("amp drive 30")).some((a) => a.startsWith("ok")));
  await waitFor("the needle moving", async () => (await changed("idle", 26, 270)) > 300, 30);
  await page.click("[data-ctl='amp drive 0']");
  await sleep(1500);

  // SET opens the parameter menu; DOWN walks its pages; BACK returns.
  await keep("main");
  await press(5);
  for (const a of await answered("button down 5")) assert.ok(a.startsWith("ok"), a);
  await waitFor("the parameter menu", async () => (await changed("main")) > 5000, 20);
  await keep("page");
  await press(4);
  await waitFor("the next menu page", async () => (await changed("page")) > 200, 20);
  await keep("page");
  await press(4);
  await waitFor("another menu page", async () => (await changed("page")) > 200, 20);
  await press(1);
  await waitFor("the main screen again", async () => (await changed("main", 26, 270)) < 300, 20);

  // A long press: holding VIEW opens the status page.
  await keep("main");
  await page.locator("#key6").hover();
  await page.mouse.down();
  await sleep(3000);
  await page.mouse.up();
  await waitFor("the status page", async () => (await changed("main")) > 5000, 20);
  await waitFor("button 6 released", async () => (await answered("button up 6")).length > 0, 10);
  const log = await page.evaluate(() => window.hfbench.answers.map(([l]) => l));
  assert.ok(log.lastIndexOf("button down 6") < log.lastIndexOf("button up 6"), log.join(", "));
  await press(1);
  await sleep(1500);

  // A fault of the controller: the error reaches the readout and the screen.
  await keep("clean");
  await page.click("[data-ctl='amp fault swr']");
  await waitFor("the high-SWR error in the readout", () => page.evaluate(() =>
    (window.hfbench.state?.errors || []).some((e) => e.code === 1)), 30);
  await waitFor("the error on the live screen", async () => (await changed("clean")) > 500, 30);
  await page.click("[data-ctl='amp fault clear']");

  mkdirSync(OUT, { recursive: true });
  await page.screenshot({ path: path.join(OUT, "web-panel.png"), fullPage: true });
});
