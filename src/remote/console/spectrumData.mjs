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
