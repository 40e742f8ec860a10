// What the station tells after the password, shown as the panel shows it:
// its facts (rating, CAT relay), every active error, the frequency and TX
// lamp, the tune row and its last result, a silent controller link; and
// click-to-tune on the spectrum.
import { con, $, note, STATION } from "./page.mjs";
import { onKey } from "./frames.mjs";
import { onOpen, sendJson } from "./connection.mjs";
import * as spectrum from "./bandscope.mjs";
import { frequencyText, errorItems, tuneTexts } from "./panelText.mjs";

function showErrors(list) {
  const items = errorItems(list);
  con.errors = items;
  const box = $("errors");
  box.replaceChildren(...items.map((e) => {
    const li = document.createElement("li");
    li.className = e.error ? "stop" : "warn";
    li.textContent = e.text;
    if (e.note) {
      const n = document.createElement("small");
      n.textContent = e.note;
      li.append(" ", n);
    }
    return li;
  }));
  box.classList.toggle("none", items.length === 0);
}

function showTrx(t) {
  con.trx = t;
  $("freq").textContent = frequencyText(t.freq);
  const lamp = $("txLamp");
  lamp.textContent = "TX";
  lamp.classList.toggle("on", !!(t.tx || t.ampTx));
  lamp.title = t.ampTx ? "the amplifier transmits" : t.tx ? "the transceiver transmits" : "receiving";
}

function showTune(t) {
  con.tune = t;
  const x = tuneTexts(t), row = $("tuneRow");
  row.classList.toggle("hidden", !x);
  if (!x) return;
  row.classList.toggle("done", !t.running);
  for (const k of ["title", "search", "samples", "swr", "setting", "trips", "time"]) $("tune_" + k).textContent = x[k];
}

function showAmpLink(l) {
  con.ampLink = l;
  const n = $("ampSilent");
  n.classList.toggle("hidden", !!l.live);
  if (!l.live) n.textContent = "No answer from the amplifier's controller" + (l.silentS > 0 ? " for " + l.silentS + " s" : "") + ": its readouts are its last ones.";
}

export function initTruths() {
  // The modules that show a fact (the meters' scale, the CAT box) take it
  // from the frame themselves; this keeps the page's copy.
  onKey("facts", (f) => Object.assign(STATION, f));
  onKey("errors", showErrors);
  onKey("trx", showTrx);
  onKey("tune", showTune);
  onKey("ampLink", showAmpLink);
  onKey("refused", (r) => note("the station refused " + (r.command || "a command") + ": " + r.why));
  // A new connection starts with nothing told yet.
  onOpen(() => { showErrors([]); showAmpLink({ live: true }); });
  // Click-to-tune: the transceiver's frequency word goes out through the
  // station's CAT relay, which checks the frequency against the line shown.
  if (typeof spectrum.onFrequencyClick === "function")
    spectrum.onFrequencyClick((hz) => { if (sendJson({ qsy: Math.round(hz) })) note("tune to " + frequencyText(Math.round(hz))); });
  con.qsy = (hz) => sendJson({ qsy: hz });
}
