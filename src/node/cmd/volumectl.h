// The output volume and mute of the system's default output device, on a
// 0 to 100 scale. Any thread may call; every call looks at the current
// default device.
#pragma once

namespace node {

// One reading. Ok false means the output device could not be read; the
// level is then 0 and Muted false.
struct Volume {
    int Level = 0;  // 0..100
    bool Muted = false;
    bool Ok = false;

    friend bool operator==(const Volume&, const Volume&) = default;
};

class Mixer {
  public:
    virtual ~Mixer() = default;

    virtual Volume Level() = 0;
    // Sets the level (clamped to 0..100) and returns the re-read state.
    virtual Volume SetLevel(int level) = 0;
    // Positive mutes, 0 unmutes, negative toggles; returns the re-read state.
    virtual Volume SetMuted(int value) = 0;
};

}  // namespace node
