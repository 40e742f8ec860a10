// The spectrum: lines come in 512-byte pieces; each whole line is drawn as
// a trace and scrolls the waterfall by one row.
import { con, $, note } from "./page.mjs";
import { onBinary } from "./frames.mjs";
import { createLineAssembler } from "./spectrumData.mjs";

function drawLine(line) {
  con.lines++; con.lastLine = Array.from(line);
  $("lines").textContent = con.lines + " lines, " + line.length + " bins";
  const t = $("trace"), g = t.getContext("2d");
  g.fillStyle = "#05070a"; g.fillRect(0, 0, t.width, t.height);
  g.strokeStyle = "#59c2ff"; g.beginPath();
  for (let i = 0; i < line.length; i++) {
    const x = i * t.width / line.length, y = t.height - line[i] * t.height / 255;
    i ? g.lineTo(x, y) : g.moveTo(x, y);
  }
  g.stroke();
  const f = $("fall"), h = f.getContext("2d");
  h.drawImage(f, 0, 0, f.width, f.height - 1, 0, 1, f.width, f.height - 1);
  const row = h.createImageData(f.width, 1);
  for (let x = 0; x < f.width; x++) {
    const v = line[Math.floor(x * line.length / f.width)] / 242;
    row.data[4 * x] = Math.min(255, 510 * Math.max(0, v - 0.5)); row.data[4 * x + 1] = Math.min(255, 400 * v * (1 - v) + 30 * v);
    row.data[4 * x + 2] = Math.min(255, 300 * Math.min(v, 0.6)); row.data[4 * x + 3] = 255;
  }
  h.putImageData(row, 0, 0);
}

export function initSpectrum(send) {
  const lines = createLineAssembler();
  onBinary("SP", (_, b) => { const line = lines.push(b); if (line) drawLine(line); });
  document.querySelectorAll("[data-st]").forEach((b) => b.addEventListener("click", () => { send("ST", b.dataset.st); note("spectrum: " + b.textContent); }));
  $("setDivide").addEventListener("click", () => { const n = parseInt($("divide").value, 10); if (n >= 1) send("ST", "RUMOFD" + n); else note("the divider is 1 or more"); });
}
