// The host's output volume: the default sink's volume (the mean of its
// channels, as a percentage clamped to 100) and mute. Stateless; any thread.
#pragma once

#include "node/cmd/volumectl.h"

namespace sound {

class PulseMixer final : public node::Mixer {
  public:
    node::Volume Level() override;
    node::Volume SetLevel(int level) override;
    node::Volume SetMuted(int value) override;
};

}  // namespace sound
