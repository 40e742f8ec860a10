// The everyday controls beside the meters (#controls): operate/standby,
// antenna, tune and abort, fault reset. Each is the panel's own key with
// its checks, run by the station; the panel's operator message ("ByPass
// active.") comes back as text, the new state in the status.
import { con, $, note } from "./page.mjs";
import { onKey } from "./frames.mjs";
import { sendJson } from "./connection.mjs";

const CONTROLS = [["operate", "Operate"], ["standby", "Standby"], ["antenna", "Antenna"], ["tune", "Tune"],
  ["abort", "Abort tune"], ["reset", "Reset fault"]];
con.control = { remote: null, done: [], message: "" };

export function setRemote(on) {
  con.control.remote = on;
  for (const [name] of CONTROLS) $("ctl-" + name).disabled = !on;
  $("controlOff").classList.toggle("hidden", on);
}

export function initControls() {
  $("controls").innerHTML =
    '<div class="row">' + CONTROLS.map(([n, t]) => `<button id="ctl-${n}" data-control="${n}">${t}</button>`).join("") + "</div>" +
    '<div class="row"><b>Panel</b><span id="panelMessage" class="dim">—</span></div>' +
    '<div id="controlOff" class="notice hidden">Remote control is off at the station: the console shows the screen only.</div>';
  for (const [name] of CONTROLS) $("ctl-" + name).addEventListener("click", () => sendJson({ control: name }));
  onKey("message", (m) => {
    con.control.message = m;
    $("panelMessage").textContent = m || "—";
  });
  onKey("control", (c) => {
    if ("remote" in c) setRemote(!!c.remote);
    if ("done" in c) {
      con.control.done.push(c);
      const text = c.done + (c.message ? ": " + c.message : ": done");
      $("panelMessage").textContent = c.message || con.control.message || "—";
      note(text);
    }
  });
}
