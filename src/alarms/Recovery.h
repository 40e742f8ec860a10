// Recovery from the errors in the list: the reset key, the amplifier's
// protection reset through a drained burst of commands, the end of that
// burst, and the restart of remote operation.
#pragma once

struct Works;

// 1 while the reset key acts on the errors (an active error other than a
// temperature that is still high), which is also when its label reads
// RESET; else 0.
int ResetKeyHasErrors(Works* works);
// The reset key: 1 when it was used for the errors, 0 when the key should
// do its normal job (ResetKeyHasErrors is 0).
int GPIO_Errori(Works* works);
// The main recovery run by the reset key.
void GestErrore(Works* works);
// Queues the protection reset: protection clear when a fault is reported,
// the start-up burst after a controller reset, protection off, the bypass
// as it stands, the attenuator.
void ResetBiasCmd(Works* works);
// Run by the first status answer after the recovery's commands went out.
void GestErroreSerial(Works* works);
// Marks the protection reset requested and removes the tuning warnings.
void ClearDisplayError(Works* works);
// With errors still active: the protection reset, then all are removed.
void VerificaEsistonoErrori(Works* works);
// Restarts the remote threads when one of them ended on error.
void GestErroreRemote(Works* works);
