/*
 * Puts delay, loss, reordering and a rate limit on the path between two network namespaces, in one
 * of two ways. MakeShaper first tries the kernel's netem on the existing link; if that cannot be
 * added, it removes the link and joins the sides through two tun devices. There a thread per
 * direction reads packets, gives them a due time in a queue and writes them to the other side when
 * it comes. Set may be called between or during transfers: netem is reconfigured with tc, while
 * the tun threads pick up the new values from a copy guarded by a mutex.
 */
#include "shaper.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include "base/fd.h"

namespace udpbench {
namespace {

using testing_support::NetnsPair;
using Clock = std::chrono::steady_clock;

// Formats a time for tc: 20000 µs becomes "20.000000ms".
std::string Ms(std::chrono::microseconds d) {
    return std::to_string(d.count() / 1000.0) + "ms";
}

// Leaves the work to the kernel. A root qdisc shapes what leaves an interface, so one on either
// end of the link covers both directions.
class NetemShaper final : public Shaper {
  public:
    explicit NetemShaper(NetnsPair& pair) : pair_(pair) {}
    // Runs tc in both namespaces and stops at the first failure. The verb "add" creates the qdisc
    // and "change" needs it to exist, so an "add" must have succeeded before Set is used. netem's
    // reorder sends that share of packets without the delay, ahead of those being held, so it
    // needs a delay to have an effect. The rate is passed in whole Mbit/s.
    bool Apply(const Shape& s, const char* verb) {
        for (int side = 0; side < 2; ++side) {
            const auto n = static_cast<NetnsPair::Side>(side);
            std::vector<std::string> argv = {"tc",
                                             "qdisc",
                                             verb,
                                             "dev",
                                             NetnsPair::kIf[side],
                                             "root",
                                             "netem",
                                             "delay",
                                             Ms(s.delay),
                                             "reorder",
                                             std::to_string(s.reorderPct) + "%",
                                             "loss",
                                             std::to_string(s.lossPct) + "%",
                                             "rate",
                                             std::to_string(static_cast<int>(s.mbps)) + "mbit"};
            if (pair_.Command(n, argv) != 0) return false;
        }
        return true;
    }
    void Set(const Shape& s) override { Apply(s, "change"); }
    std::string Kind() const override { return "netem"; }
    std::string AddrA() const override { return NetnsPair::kAddr[NetnsPair::A]; }
    std::string AddrB() const override { return NetnsPair::kAddr[NetnsPair::B]; }

  private:
    NetnsPair& pair_;
};

constexpr const char* kTunIf[2] = {"zmta", "zmtb"};
// Both lie in one /24, so setting the address also gives the route to the other side through the
// tun device.
constexpr const char* kTunAddr[2] = {"10.201.0.1", "10.201.0.2"};
// Packets queued in one direction at most, as netem's default limit.
constexpr std::size_t kQueueLimit = 1000;

// Does the shaping in user space. The two Pump threads share the descriptors, the stop flag and
// the shape; the queue, the random numbers and the pacing state belong to one thread alone.
class TunShaper final : public Shaper {
  public:
    ~TunShaper() override {
        // The threads must end before the members they use are destroyed. With an empty queue they
        // see the flag within 20 ms, otherwise when the next packet falls due or arrives.
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    bool Open(NetnsPair& pair, std::string* err) {
        // Only the tun devices join the sides: the veth would carry the
        // punched path unshaped.
        pair.Command(NetnsPair::A, {"ip", "link", "del", NetnsPair::kIf[NetnsPair::A]});
        for (int side = 0; side < 2; ++side) {
            // A tun device belongs to the namespace of the thread that opens it, so a short-lived
            // thread enters the side first. The descriptor works from any thread afterwards.
            std::thread([&] {
                if (!pair.EnterThread(static_cast<NetnsPair::Side>(side))) return;
                base::Fd fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
                if (!fd.valid()) return;
                ifreq req{};
                // IFF_NO_PI leaves out the extra header, so a read gives the bare IP packet, which
                // can be written to the other device unchanged and whose length is what the rate
                // is charged for.
                req.ifr_flags = IFF_TUN | IFF_NO_PI;
                std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", kTunIf[side]);
                if (::ioctl(fd.get(), TUNSETIFF, &req) != 0) return;
                // Stored only after every step has worked, so a valid descriptor tells the code
                // below that the thread succeeded.
                fd_[side] = std::move(fd);
            }).join();
            if (!fd_[side].valid()) {
                *err = "cannot make a tun device";
                return false;
            }
            const auto s = static_cast<NetnsPair::Side>(side);
            if (pair.Command(s, {"ip", "addr", "add", std::string(kTunAddr[side]) + "/24", "dev",
                                 kTunIf[side]}) != 0 ||
                pair.Command(s, {"ip", "link", "set", kTunIf[side], "up"}) != 0) {
                *err = "cannot configure the tun devices";
                return false;
            }
        }
        // Started once both devices are up, since either thread uses both descriptors. The fixed,
        // different seeds give the directions their own repeatable series of random numbers.
        threads_.emplace_back([this] { Pump(0, 1, 1); });
        threads_.emplace_back([this] { Pump(1, 0, 2); });
        return true;
    }

    // Applies to packets read after the pump's next copy; those already queued keep their due
    // time.
    void Set(const Shape& s) override {
        std::lock_guard lock(mu_);
        shape_ = s;
    }
    std::string Kind() const override { return "tun"; }
    std::string AddrA() const override { return kTunAddr[0]; }
    std::string AddrB() const override { return kTunAddr[1]; }

  private:
    struct Pkt {
        Clock::time_point due;
        std::uint64_t order;
        std::vector<std::uint8_t> data;
        // With std::greater this puts the earliest due packet on top of the queue. Equal times
        // fall back to arrival order, so reordering comes only from the extra delay.
        bool operator>(const Pkt& o) const { return due != o.due ? due > o.due : order > o.order; }
    };

    // Moves packets read from side from to side to: a tail drop past the
    // queue limit, random loss, serialisation at the rate, the delay, and
    // for a share of packets an extra half delay, so that later ones pass
    // them.
    void Pump(int from, int to, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        std::priority_queue<Pkt, std::vector<Pkt>, std::greater<>> q;
        // The time the last packet left the simulated wire. It starts at the clock's epoch, so the
        // first packet departs from now.
        Clock::time_point lastDepart{};
        std::uint64_t order = 0;
        std::vector<std::uint8_t> buf(65536);
        while (!stop_) {
            auto now = Clock::now();
            while (!q.empty() && q.top().due <= now) {
                const auto& p = q.top();
                (void)!::write(fd_[to].get(), p.data.data(), p.data.size());
                q.pop();
            }
            // With nothing queued, wakes every 20 ms to look at stop_.
            timespec ts{0, 20'000'000};
            if (!q.empty()) {
                // Positive, because the loop above has sent everything due by now. The wait thus
                // ends at the next due time or earlier, when a packet arrives.
                const auto wait =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(q.top().due - now);
                ts = {static_cast<time_t>(wait.count() / 1'000'000'000),
                      static_cast<long>(wait.count() % 1'000'000'000)};
            }
            pollfd pfd{fd_[from].get(), POLLIN, 0};
            if (::ppoll(&pfd, 1, &ts, nullptr) <= 0) continue;
            Shape s;
            {
                // Copied once per batch, so the lock is not held while reading packets.
                std::lock_guard lock(mu_);
                s = shape_;
            }
            // Empties the device; it is non-blocking, so read fails once no packet is left.
            for (;;) {
                const ssize_t n = ::read(fd_[from].get(), buf.data(), buf.size());
                if (n <= 0) break;
                // The packet has already been read, so skipping it drops it. At 1 % loss, draws
                // below 0.01 drop; at 0 % none do, as a draw is never negative.
                if (q.size() >= kQueueLimit || u(rng) * 100 < s.lossPct) continue;
                now = Clock::now();
                // Bits * 1000 / Mbit/s gives nanoseconds: 1500 bytes at 50 take 12000 * 1000 / 50
                // = 240000 ns, or 0.24 ms.
                const auto wire = std::chrono::nanoseconds(
                    static_cast<std::int64_t>(static_cast<double>(n) * 8 * 1000 / s.mbps));
                // A packet starts after the one before it, or now if the wire is idle. Two of 1500
                // bytes arriving together at 0 depart at 0.24 and 0.48 ms and, with a 20 ms delay,
                // are due at 20.24 and 20.48 ms.
                lastDepart = std::max(now, lastDepart) + wire;
                auto due = lastDepart + s.delay;
                // The extra 10 ms of a 20 ms delay lets about 41 following full-size packets pass.
                // lastDepart is untouched, so the others are not held up.
                if (u(rng) * 100 < s.reorderPct) due += s.delay / 2;
                q.push({due, order++, std::vector<std::uint8_t>(buf.begin(), buf.begin() + n)});
            }
        }
    }

    // Indexed by side; one pump reads a descriptor while the other writes to it.
    base::Fd fd_[2];
    std::mutex mu_;
    // Guarded by mu_: Set writes it while both pumps copy it.
    Shape shape_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

// Adding the qdisc doubles as the test for netem, and it comes first because TunShaper::Open
// deletes the link netem would need. *err is written only when the tun fallback fails too.
std::unique_ptr<Shaper> MakeShaper(NetnsPair& pair, std::string* err) {
    auto netem = std::make_unique<NetemShaper>(pair);
    if (netem->Apply(Shape{}, "add")) return netem;
    auto tun = std::make_unique<TunShaper>();
    if (!tun->Open(pair, err)) return nullptr;
    return tun;
}

}  // namespace udpbench
