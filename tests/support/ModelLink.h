// The controller's link without its thread and port, with the bench's
// amplifier model at the far end, and without real time: each exchange
// sends the command of the link's present state as the link thread does,
// the model answers it, and the answer goes through the controller's own
// framing check and decoder (which runs the tuning step after a status
// answer). The clock advances by the link's pauses, the time an exchange
// takes on the wire, and the tuner's own pauses. Used by the tuning tests
// and the tuning study.
#pragma once

#include <string>

#include "AmpModel.h"
#include "amp/AnswerFrame.h"

struct Works;

class ModelLink {
 public:
  // exchangeSeconds: the wire and turnaround time of one exchange beside
  // the link's pauses. Takes over works' port and the tuner's pauses.
  ModelLink(Works* works, double exchangeSeconds);
  ~ModelLink();
  ModelLink(const ModelLink&) = delete;
  ModelLink& operator=(const ModelLink&) = delete;

  // One exchange in the link's present state.
  void exchange();
  // The model's time (s).
  double now() const;
  // The amplifier in line, protection off and the tuner on word, as the
  // band logic leaves them; then a few status polls.
  void standBy(uint32_t word);
  // A station about to tune at hz on antenna 1 in work mode 0, tuning
  // enabled, with the meters' calibration the bench's controller has, the
  // tuner on word, a tuning carrier of 0.5 W at the input (10 W out), then
  // standBy. The load on the model's antenna 1 is set before.
  void readyForTune(uint32_t hz, uint32_t word);
  // The true SWR the amplifier sees now, the selected antenna through the tuner.
  double loadSwr() const;

  bench::AmpModel model;

 private:
  Works* works_;
  double exchangeSeconds_;
  int read_ = -1;
  AnswerBuffer buffer_;
};
