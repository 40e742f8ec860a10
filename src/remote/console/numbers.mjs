// A settings field's text read as a number in its range, or the message
// that says what it takes. No DOM here: node's tests load it.

// opts: whole (an integer), oneOf (the only values taken), also (values
// taken outside the range, each with what it means: {0: "raw PCM"}).
export function parseNumber(text, label, min, max, opts = {}) {
  const t = String(text ?? "").trim();
  const also = opts.also || {};
  let want;
  if (opts.oneOf) want = opts.oneOf.slice(0, -1).join(", ") + " or " + opts.oneOf.at(-1);
  else want = (opts.whole ? "a whole number" : "a number") + " from " + min + " to " + max;
  for (const [v, meaning] of Object.entries(also)) want += ", or " + v + " for " + meaning;
  const error = { error: label + ": " + want + (t === "" ? "" : ", not \"" + t + "\"") };
  // Plain decimal only: no "0x10", "1e3", "Infinity" or trailing text.
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(t)) return error;
  const v = Number(t);
  if (Object.keys(also).map(Number).includes(v)) return { value: v };
  if (opts.whole && !Number.isInteger(v)) return error;
  if (opts.oneOf) return opts.oneOf.includes(v) ? { value: v } : error;
  if (v < min || v > max) return error;
  return { value: v };
}
