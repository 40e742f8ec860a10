// What every module of the page shares: the console's state (window.hfconsole,
// for the operator and for tests), the station's facts, the messages list.

export const con = window.hfconsole = { status: null, statusFrames: 0, lines: 0, lastLine: null, cat: [],
  rx: { frames: 0, decoded: 0, level: 0, errors: 0 }, tx: { frames: 0, sent: 0 }, rtt: null, log: [], maxFrame: { length: 0, tag: "" } };

export const $ = (id) => document.getElementById(id);

// The station's facts (its rating, the CAT relay), told after the password
// in its "facts" frame (facts.mjs fills this in); empty until then.
export const STATION = {};

export function note(text) {
  con.log.push(text);
  const l = $("log");
  l.textContent = con.log.slice(-40).join("\n");
  l.scrollTop = l.scrollHeight;
}

export function linkState(text, cls) { $("link").textContent = text; $("link").className = cls || ""; }

// Browsers give the microphone, the audio decoder and worklets only to https
// pages (or to the station's own machine).
export const SECURE_URL = "https://" + location.host + "/";
