// The bench's sound devices for the remote audio: the ALSA configuration
// that names them (benchin for capture, benchout for playback, both the
// bench's real-time plugin), and the control of the capture source.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Peer.h"

namespace bench {

// Writes ROOT/etc/asound.conf and the first capture source (silence).
int layoutSound(const std::filesystem::path& root, std::string* error);

// What hfamp's environment gets so that ALSA reads the station's devices
// besides its own configuration.
std::string soundConfigPath(const std::filesystem::path& root);

// "audio source silence | tone HZ [LEVEL] | click | wav PATH"
class SoundDevices : public Peer {
 public:
  std::string name() const override { return "audio"; }
  int start(Station& station, std::string* error) override;
  void stop() override {}
  std::string control(const std::vector<std::string>& args) override;

 private:
  std::filesystem::path root_;
};

}  // namespace bench
