// Hole punching over the UDP link: both sides send "hi" (kind 0) to every
// candidate of the other until one answers "ok"; that address becomes the
// link's peer. Each "hi" received is answered with three "ok", since any of
// them may be lost while the translators on the way are still opening.
#pragma once

#include <chrono>
#include <span>

#include "base/error.h"
#include "base/net.h"
#include "node/udp/udplink.h"

namespace node {

struct PunchTimes {
    std::chrono::nanoseconds Probe = std::chrono::milliseconds(200);  // between rounds of "hi"
    std::chrono::nanoseconds Read = std::chrono::milliseconds(300);   // each read's wait
};

// Punches towards candidates for at most limit and returns the address that
// answered "ok", which is then the link's peer. The caller must be the
// link's only reader meanwhile. The probe task has ended when this returns.
// Fails with "адреса собеседника неизвестны" without candidates and with
// "прямой путь не пробился за %s" when limit passes.
base::Result<base::SockAddr> Punch(UDPLink& link, std::span<const base::SockAddr> candidates,
                                   std::chrono::nanoseconds limit, PunchTimes times = {});

}  // namespace node
