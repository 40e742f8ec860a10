// The station's truths as the panel says them: the frequency, SWR, the PA
// supply, the error tiles' texts, the tune row. No DOM here: node's tests
// load it.

// As the panel draws the frequency: "14.074MHz", "999.999kHz", "800Hz";
// nothing for 0 (none known yet).
export function frequencyText(hz) {
  if (!(hz > 0)) return "";
  if (hz < 1000) return hz.toFixed(0) + "Hz";
  if (hz < 1000000) return (hz / 1000).toFixed(3) + "kHz";
  return (hz / 1000000).toFixed(3) + "MHz";
}

// The status text's SWR: 0 is no forward power (no SWR to show), 100 a
// trip or an open line, which the panel's needle shows at infinity.
export function swrText(swr) {
  if (!Number.isFinite(swr) || swr < 1) return "—";
  if (swr >= 99.99) return "∞";
  return swr.toFixed(2);
}

// "PA Voltage", as the panel's supply strip: the 60 W board reads the supply
// up to 21.6 V and the panel takes more than 20 V there for no reading.
export function paVoltageText(volts, rating) {
  if (!Number.isFinite(volts)) return "—";
  if (rating !== 120 && volts > 20) return "-----";
  return volts.toFixed(1);
}

// The errors frame's items as the page lists them: the tile's two lines as
// one text, its colour, and for a tune's trips the count.
export function errorItems(list) {
  return (Array.isArray(list) ? list : []).map((e) => {
    const lines = Array.isArray(e.lines) ? e.lines : [];
    const text = lines.map((l) => String(l).trim()).filter((l) => l).join(" ");
    const item = { code: e.code, text: text || "error " + e.code, error: !!e.error, tune: !!e.tune };
    if (e.tune) item.note = "during the tune: " + e.trips + (e.trips === 1 ? " trip" : " trips");
    return item;
  });
}

// The tune row: a running search ("Complete search"), its samples, last and
// best SWR, setting, trips and time; once ended, its result ("Last tune").
// null before any tune.
export function tuneTexts(t) {
  if (!t || (!t.running && !t.ended)) return null;
  const setting = "L " + t.l + "  C " + t.c + "  " + t.network;
  const trips = t.trips > 0 ? (t.trips === 1 ? "1 trip" : t.trips + " trips") : "";
  const time = Number.isFinite(t.seconds) ? t.seconds.toFixed(1) + " s" : "";
  if (t.running) {
    return { title: "Tuning", search: t.search + " search", samples: "N " + t.samples,
      swr: "SWR " + t.swr + " best " + t.best, setting, trips, time };
  }
  return { title: "Last tune", search: t.search + " search, " + (t.ended === "done" ? "done" : "stopped"),
    samples: t.samples + " samples", swr: "SWR " + t.best, setting, trips, time };
}
