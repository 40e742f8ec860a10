// The spectrum's data, apart from its drawing. No DOM here: node's tests
// load it.

export const PIECE = 512;

// Puts a line together from its "SP" frames (tag, total u32, offset u32,
// bytes). push returns the whole line at its last piece, else null. A
// piece of another line's length, or one without the line's start, is
// dropped.
export function createLineAssembler() {
  let pending = null;
  return {
    push(b) {
      if (b.length < 10) return null;
      const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
      const total = v.getUint32(2), offset = v.getUint32(6);
      if (total === 0 || total > 65536) return null;
      if (offset === 0) pending = new Uint8Array(total);
      if (!pending || pending.length !== total || offset >= total) return null;
      pending.set(b.subarray(10, 10 + Math.min(PIECE, total - offset)), offset);
      if (offset + PIECE < total) return null;
      const line = pending;
      pending = null;
      return line;
    },
  };
}

// The sources the operator chooses from, with the word a station that does
// not read the page's JSON commands takes for each (off has none).
export const SOURCES = {
  serial: { label: "serial link", word: "RUMOFT00" },
  usb854: { label: "USB 854", word: "RUMOFT01" },
  usb1706: { label: "USB 1706", word: "RUMOFT02" },
  off: { label: "off", word: null },
};

// A line's level byte is its level in dB plus 192 (0..242).
export const LEVEL_OFFSET_DB = 192;
export const dbOfLevel = (byte) => byte - LEVEL_OFFSET_DB;

// Until the station says where its bins lie: 192 kHz across 1024 bins for
// the serial link's 854 and the 2048-point FFT's 854 (every other bin),
// half that for the 4096-point FFT's 1706; the line centred on the
// transceiver's frequency (centre 0 when it is not known: the axis then
// reads as offsets from the centre).
const binHzOf = (bins) => (bins > 1200 ? 93.75 : 187.5);

// Where a line of `bins` bins lies: {low, binHz, high, known} with bin i at
// low + i * binHz. info: the station's spectrum frame (low, binHz), or null.
export function axisFor(info, bins, centreHz) {
  if (info && Number.isFinite(info.low) && info.binHz > 0)
    return { low: info.low, binHz: info.binHz, high: info.low + bins * info.binHz, known: true };
  const binHz = binHzOf(bins), centre = centreHz || 0;
  const low = centre - (bins / 2) * binHz;
  return { low, binHz, high: low + bins * binHz, known: !!centreHz };
}

// The frequency at a fraction (0..1) across the line, whole Hz.
export function hzAt(axis, fraction) {
  return Math.round(axis.low + Math.min(1, Math.max(0, fraction)) * (axis.high - axis.low));
}

// Round steps (1, 2, 5 times a power of ten) with at most `most` ticks
// between low and high.
export function ticks(low, high, most) {
  const span = high - low;
  if (!(span > 0) || most < 1) return { step: 0, at: [] };
  const raw = span / most, p = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw);
  const at = [];
  for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) at.push(Math.round(v * 1e6) / 1e6);
  return { step, at };
}

// A tick's label: MHz with the decimals its step needs ("14.050"); kHz
// offsets ("+40 kHz") when the centre is not known.
export function hzLabel(hz, step, known) {
  if (!known) return (hz > 0 ? "+" : "") + Math.round(hz / 1000) + " kHz";
  const decimals = Math.max(3, Math.min(6, Math.ceil(-Math.log10(step / 1e6) - 1e-9)));
  return (hz / 1e6).toFixed(decimals);
}
