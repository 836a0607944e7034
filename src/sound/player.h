// Playback of received sound: one server playback stream per player, on the
// default sink, with a fixed number of buffer slots. Play never waits: what
// does not fit into free slots is dropped and counted, so the delay is
// bounded by the slots. Sound that stayed queued beyond a small reserve at
// every write for a whole second is skipped from what comes next, so that a
// backlog (as at the stream's start) does not stay in the delay for good
// (standing.h). When the default sink changes (or the stream's sink
// goes away), the next Play rebuilds the stream on the current default sink.
// Drops, failures and rebuilds are logged at a limited rate.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "node/sound/device.h"

namespace sound {

// Refuses formats the player cannot play: rate outside 8000..192000,
// channels outside 1..8, bits other than 16 (0 counts as 16).
base::Status CheckPlayFormat(int rate, int channels, int bits);

struct PlayerStats {
    int Busy = 0;              // slots holding unplayed sound
    std::int64_t Dropped = 0;  // bytes dropped since open
    int Rebuilds = 0;          // streams rebuilt since open
    int LastError = 0;         // the server's code of the failure, 0 unless failed
    std::int64_t Queued = 0;   // bytes handed to the server since open
    std::int64_t Skipped = 0;  // bytes skipped as standing delay since open
    std::int64_t Waiting = 0;  // bytes the server had not played at the last write
};

class PulsePlayer : public node::AudioPlayer {
  public:
    virtual PlayerStats Stats() = 0;
};

// Opens a player; slots as PlaySlots makes them. No sound server or no
// default sink: ErrSoundNoOutput; a stream the server does not open:
// "устройство вывода звука не открылось (код %d)" with the server's code.
// The server's own words go to the log.
base::Result<std::unique_ptr<PulsePlayer>> OpenPulsePlayer(node::AudioFormat format, int slots);

// Makes the process's one connection machinery to the sound server now, if
// it does not exist yet (the library and the server connection still wait
// for the first sound). Objects that may still close players when the
// process ends are made after it, so that it outlives them.
void EnsureServerLoop();

// The same as a node player, for the receiver's hook.
base::Result<std::unique_ptr<node::AudioPlayer>> OpenPlayer(node::AudioFormat format, int slots);

}  // namespace sound
