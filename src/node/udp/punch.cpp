/*
 * Finds which of the peer's addresses can be reached by sending and answering short words. A
 * Prober thread repeats "hi" to every candidate while Punch alone reads the link, answers each
 * "hi", and finishes on the first "ok". The two share only the link and the stop signal.
 */
#include "node/udp/punch.h"

#include <thread>

#include "base/done.h"
#include "base/duration.h"
#include "base/format.h"

namespace node {
namespace {

constexpr std::uint8_t kHi[2] = {'h', 'i'};
constexpr std::uint8_t kOk[2] = {'o', 'k'};

bool Is(std::span<const std::uint8_t> p, const std::uint8_t (&word)[2]) {
    return p.size() == 2 && p[0] == word[0] && p[1] == word[1];
}

// The task that sends "hi" rounds until stopped; stopping twice is harmless
// and the destructor stops and joins it, whatever way Punch leaves.
class Prober {
  public:
    Prober(UDPLink& link, std::span<const base::SockAddr> to, std::chrono::nanoseconds pause)
        : thread_([this, &link, to, pause] {
              do {
                  // The first round goes out at once, and later ones follow each pause until stop_
                  // is raised. The span is not copied, so the addresses must outlive the Prober.
                  for (const auto& a : to)
                      (void)link.WriteTo(kUDPPunch, kHi, a);
              } while (!stop_.WaitFor(pause));
          }) {}
    ~Prober() { Stop(); }
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    void Stop() {
        stop_.Raise();
        if (thread_.joinable()) thread_.join();
    }

  private:
    // Declared before thread_ so that it exists when the thread begins to use it.
    base::Done stop_;
    std::thread thread_;
};

}  // namespace

base::Result<base::SockAddr> Punch(UDPLink& link, std::span<const base::SockAddr> candidates,
                                   std::chrono::nanoseconds limit, PunchTimes times) {
    if (candidates.empty()) return base::Fail("адреса собеседника неизвестны");
    const base::Deadline deadline = base::After(limit);
    Prober prober(link, candidates, times.Probe);
    while (base::Clock::now() < deadline) {
        auto d = link.Read(base::After(times.Read));
        if (!d) {
            // A closed socket stays closed: no point spinning to the deadline.
            if (base::Is(d.error(), base::kClosed)) break;
            continue;
        }
        if (d->Kind != kUDPPunch || !d->From.Valid()) continue;
        if (Is(d->Payload, kHi)) {
            // Answers go to the address the datagram came from, which may differ from every listed
            // candidate when a translator changed the port.
            const base::SockAddr from = d->From;
            for (int i = 0; i < 3; ++i)
                (void)link.WriteTo(kUDPPunch, kOk, from);
        } else if (Is(d->Payload, kOk)) {
            const base::SockAddr from = d->From;
            // Probing ends before the peer is fixed. The extra "ok" afterwards helps the other
            // side, which also needs one to finish and may have lost the earlier ones.
            prober.Stop();
            link.SetRemote(from);
            (void)link.WriteTo(kUDPPunch, kOk, from);
            return from;
        }
    }
    return base::Fail(base::Errorf("прямой путь не пробился за %s", base::DurationText(limit)));
}

}  // namespace node
