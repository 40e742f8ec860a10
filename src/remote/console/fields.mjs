// A settings field checked before its value goes to the station: out of
// range or no number, it is marked and its message shown; nothing is sent.
import { note } from "./page.mjs";
import { parseNumber } from "./numbers.mjs";

export function markField(input, error) {
  input.classList.toggle("invalid", !!error);
  input.setAttribute("aria-invalid", String(!!error));
}

// Returns the value, or null (the field marked, the message in `where`).
export function checkField(input, label, min, max, opts, where) {
  const r = parseNumber(input.value, label, min, max, opts);
  markField(input, r.error);
  if ("error" in r) {
    if (where) where.textContent = r.error;
    note(r.error);
    return null;
  }
  if (where) where.textContent = "";
  return r.value;
}
