// A station that serves another operator answers an upgrade with
// {"busy":{"since":EPOCH_SECONDS}} and the close code 1013 ("try again
// later"); the page says so and tries again. No DOM here: node's tests
// load it.
import { clockText } from "./stale.mjs";

export const CLOSE_BUSY = 1013;
export const BUSY_RETRY_MS = 5000;

// since: epoch seconds, or 0/null when the station did not say.
export function busyText(since) {
  if (!since) return "The station serves another operator";
  return "The station serves another operator since " + clockText(new Date(since * 1000), false);
}
