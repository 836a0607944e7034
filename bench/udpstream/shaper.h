// A shaped path between the two namespaces of a NetnsPair: with netem where
// the kernel has it (on the veth, both directions), otherwise two TUN
// devices, one per namespace, joined by a thread per direction that drops,
// paces, delays and reorders every IP packet alike.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/netns.h"

namespace udpbench {

struct Shape {
    double lossPct = 0;
    double reorderPct = 2;
    std::chrono::microseconds delay{20000};
    double mbps = 50;
};

class Shaper {
  public:
    virtual ~Shaper() = default;
    virtual void Set(const Shape& s) = 0;
    // "netem" or "tun".
    virtual std::string Kind() const = 0;
    // The addresses of side A and side B on the shaped path.
    virtual std::string AddrA() const = 0;
    virtual std::string AddrB() const = 0;
};

// Sets up the shaped path in pair; null with *err set when neither works.
std::unique_ptr<Shaper> MakeShaper(testing_support::NetnsPair& pair, std::string* err);

}  // namespace udpbench
