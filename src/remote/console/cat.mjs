// CAT: text to the transceiver, its answers back; and whether the station's
// relay runs, as the page was served and then as the station tells.
import { con, $, STATION } from "./page.mjs";
import { onBinary, onKey } from "./frames.mjs";

const dec = new TextDecoder();

function catRelay(on) { con.catRelay = on; $("catOff").classList.toggle("hidden", on); $("sendCat").disabled = !on; $("cat").disabled = !on; }
function showCat() { const l = $("catLog"); l.textContent = con.cat.slice(-30).join("\n"); l.scrollTop = l.scrollHeight; }

export function initCat(send) {
  catRelay(STATION.cat !== false);
  onKey("facts", (f) => catRelay(f.cat !== false));
  onBinary("CA", (body) => { con.cat.push("< " + dec.decode(body)); showCat(); });
  $("sendCat").addEventListener("click", () => { const t = $("cat").value.trim(); if (t) { send("CA", t.endsWith(";") ? t : t + ";"); con.cat.push("> " + t); showCat(); } });
  $("cat").addEventListener("keydown", (e) => { if (e.key === "Enter") $("sendCat").click(); });
}
