// A needle meter in the manner of the panel's: a cream face, a scale arc,
// a red needle.
export function drawMeter(c, title, value, ticks, max, readout, min = 0) {
  const g = c.getContext("2d"), w = c.width, h = c.height, cx = w / 2, cy = h - 18, r = h - 44;
  g.clearRect(0, 0, w, h);
  g.fillStyle = "#f1ecdf"; g.fillRect(0, 0, w, h);
  const angle = (v) => Math.PI * (1.18 + 0.64 * (Math.max(min, Math.min(max, v)) - min) / (max - min));
  g.strokeStyle = "#333"; g.lineWidth = 2; g.beginPath(); g.arc(cx, cy, r, angle(min), angle(max)); g.stroke();
  g.fillStyle = "#222"; g.font = "12px system-ui"; g.textAlign = "center";
  for (const t of ticks) {
    const a = angle(t);
    g.beginPath(); g.moveTo(cx + Math.cos(a) * r, cy + Math.sin(a) * r); g.lineTo(cx + Math.cos(a) * (r + 8), cy + Math.sin(a) * (r + 8)); g.stroke();
    g.fillText(t, cx + Math.cos(a) * (r + 18), cy + Math.sin(a) * (r + 18) + 4);
  }
  g.font = "13px system-ui"; g.fillText(title, cx, cy - r * 0.45); g.font = "600 15px ui-monospace, monospace"; g.fillText(readout, cx, cy - r * 0.45 + 18);
  const a = angle(value);
  g.strokeStyle = "#d01010"; g.lineWidth = 2; g.beginPath(); g.moveTo(cx, cy); g.lineTo(cx + Math.cos(a) * (r - 4), cy + Math.sin(a) * (r - 4)); g.stroke();
  g.fillStyle = "#222"; g.beginPath(); g.arc(cx, cy, 9, 0, 2 * Math.PI); g.fill();
}
