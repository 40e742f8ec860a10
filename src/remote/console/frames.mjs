// The station's frames, routed to the modules that want them. Text frames
// are JSON objects: each top-level key goes to every handler registered for
// it, so a module adds a key of its own without touching the others. Binary
// frames go by their two-letter tag. No DOM here: node's tests load it.

const enc = new TextEncoder();

export function createRouter() {
  const keys = new Map(), tags = new Map(), errorHandlers = [];
  const add = (map, k, fn) => { if (!map.has(k)) map.set(k, []); map.get(k).push(fn); };
  // One module's fault must not keep the frame from the others.
  const call = (fns, where, ...args) => {
    for (const fn of fns) {
      try { fn(...args); } catch (e) { for (const h of errorHandlers) h(where + ": " + e.message); }
    }
  };
  return {
    onKey(key, fn) { add(keys, key, fn); },
    onBinary(tag, fn) { add(tags, tag, fn); },
    onError(fn) { errorHandlers.push(fn); },
    // Returns the keys no one handles (for the messages), or null when the
    // text is not a JSON object.
    text(data) {
      let f;
      try { f = JSON.parse(data); } catch (e) { for (const h of errorHandlers) h("station: " + e.message); return null; }
      if (f === null || typeof f !== "object" || Array.isArray(f)) {
        for (const h of errorHandlers) h("station: a text frame that is not an object");
        return null;
      }
      const unknown = [];
      for (const [k, v] of Object.entries(f)) {
        if (keys.has(k)) call(keys.get(k), k, v, f); else unknown.push(k);
      }
      return unknown;
    },
    // bytes: the whole frame, tag first. Returns its tag, or null when too
    // short to have one.
    binary(bytes) {
      if (bytes.length < 2) return null;
      const tag = String.fromCharCode(bytes[0], bytes[1]);
      if (tags.has(tag)) call(tags.get(tag), tag, bytes.subarray(2), bytes);
      return tag;
    },
  };
}

// The page's one router.
const router = createRouter();
export const onKey = router.onKey;
export const onBinary = router.onBinary;
export const onFrameError = router.onError;
export const routeText = router.text;
export const routeBinary = router.binary;

// A client frame: the two-letter tag, then the body (text or bytes).
export function frame(tag, body) {
  const b = typeof body === "string" ? enc.encode(body) : (body || new Uint8Array(0));
  const out = new Uint8Array(2 + b.length);
  out.set(enc.encode(tag), 0);
  out.set(b, 2);
  return out;
}
