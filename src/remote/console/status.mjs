// The station's status text and a tune's progress, read into plain
// objects. No DOM here: node's tests load it.

const dec = new TextDecoder();
const text = (b, a, n) => dec.decode(b.subarray(a, a + n));

// The 58 characters of the amplifier's status text (the "ST" frame's body),
// or null when it is cut short.
export function parseStatus(b) {
  if (b.length < 57) return null;
  const errByte = b[42];
  return {
    band: text(b, 0, 4).trim(), mode: text(b, 4, 1), attenuator: +text(b, 5, 1), antenna: +text(b, 6, 1) + 1,
    bypassed: text(b, 7, 1) === "1", tuner: text(b, 8, 1), tuning: text(b, 9, 1) === "1",
    swr: parseFloat(text(b, 10, 6)), forward: parseFloat(text(b, 16, 6)), input: parseFloat(text(b, 22, 6)),
    temperature: parseFloat(text(b, 28, 4)), supply: parseFloat(text(b, 32, 4)), current: parseFloat(text(b, 36, 4)),
    bank: parseInt(text(b, 40, 2), 10), error: errByte === 0x30 ? null : errByte - 1, versions: text(b, 43, 14).trim(),
  };
}

// "1W 0041 06.60 04.12 000 093 CL;" (the "TP" frame's body): running,
// search, samples, last SWR, best SWR, L, C, network. running is false at
// the end of a tune (or on a line too short to read).
export function parseTune(b) {
  const t = (typeof b === "string" ? b : dec.decode(b)).replace(/;$/, "");
  const f = t.slice(3).trim().split(/\s+/);
  if (!(t[0] === "1" && f.length >= 6)) return { running: false };
  return {
    running: true, search: t[1], samples: parseInt(f[0], 10), swr: parseFloat(f[1]), best: parseFloat(f[2]),
    l: parseInt(f[3], 10), c: parseInt(f[4], 10), network: f[5],
  };
}
