// The remote console: an operator on the LAN works the station from a
// browser, speaking the same frames as any remote client. This wires the
// page's modules together; each feature is a module of its own.
import { $, note, SECURE_URL } from "./page.mjs";
import { onFrameError } from "./frames.mjs";
import { send, onOpen, startLogin } from "./connection.mjs";
import { initFreshness } from "./freshness.mjs";
import { initAmplifier } from "./amplifier.mjs";
import { initSpectrum } from "./bandscope.mjs";
import { initCat } from "./cat.mjs";
import { initAudio, applyAudio } from "./audio.mjs";
import { initControls } from "./controls.mjs";
import { initPanel } from "./panel.mjs";
import { initPtt } from "./ptt.mjs";
import { initTruths } from "./truths.mjs";

// Sound needs the secure address: say so at once.
if (!window.isSecureContext) {
  for (const id of ["secure", "secureLogin"]) {
    const n = $(id);
    n.innerHTML = "Sound needs the secure address: <a></a>. This browser gives the microphone and audio only to https pages.";
    n.querySelector("a").href = n.querySelector("a").textContent = SECURE_URL;
    n.classList.remove("hidden");
  }
}
window.hfconsole.secure = window.isSecureContext;
// The password is the one secret the page sends: over http anyone on the
// path reads it.
if (location.protocol === "http:") {
  const n = $("plainLogin");
  n.innerHTML = "Over http the password travels unencrypted. Log in at <a></a> to keep it private.";
  n.querySelector("a").href = n.querySelector("a").textContent = SECURE_URL;
  n.classList.remove("hidden");
}

onFrameError(note);
initAmplifier(send);
initSpectrum();
initFreshness();
initCat(send);
initAudio(send);
initControls();
initPanel();
initPtt();
initTruths();
onOpen(applyAudio);
startLogin();
