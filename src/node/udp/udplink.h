// The encrypted datagram link of the direct UDP path. Every datagram is
//
//   sequence (8 bytes, big-endian, in clear) | AES-256-GCM(kind | payload) | tag
//
// sealed with the sender's direction key; the nonce is the direction's 4-byte
// salt followed by the sequence bytes, with no associated data. Sequence
// numbers start at 1 and grow by one per datagram of any kind; the receiver
// reads each number at most once (ReplayWindow).
//
// Threads: any number of writers, serialised by the link; one reader at a
// time. Close may be called from any thread and wakes the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/net.h"
#include "node/udp/replay.h"
#include "proto/aead.h"
#include "proto/keyschedule.h"

namespace node {

// Kinds of link datagrams.
inline constexpr std::uint8_t kUDPPunch = 0;     // "hi" and "ok" of hole punching
inline constexpr std::uint8_t kUDPFeedback = 2;  // a feedback signal; only its arrival counts
inline constexpr std::uint8_t kUDPData = 4;      // a reliable-stream data segment
inline constexpr std::uint8_t kUDPAck = 5;       // a reliable-stream acknowledgement

// Kind and payload together are at most this long.
inline constexpr std::size_t kUDPMaxPlain = 1200;
inline constexpr std::size_t kUDPMaxPayload = kUDPMaxPlain - 1;
// The longest datagram the link sends: sequence, kind and payload, tag.
inline constexpr std::size_t kUDPMaxDatagram = 8 + kUDPMaxPlain + proto::kAeadTagSize;
// What one read takes in; anything longer arrives cut short and fails
// authentication.
inline constexpr std::size_t kUDPReadBuffer = 1272;

// Where the reliable stream sends its segments: the link, or a test's own.
class DatagramWriter {
  public:
    virtual ~DatagramWriter() = default;
    // Sends one datagram of kind to the current peer.
    virtual base::Status Write(std::uint8_t kind, std::span<const std::uint8_t> payload) = 0;
};

class UDPLink final : public DatagramWriter {
  public:
    UDPLink(std::unique_ptr<base::UdpConn> socket, proto::Aead send, const proto::Salt& sendSalt,
            proto::Aead recv, const proto::Salt& recvSalt);
    UDPLink(const UDPLink&) = delete;
    UDPLink& operator=(const UDPLink&) = delete;

    // Makes to the peer address Write sends to.
    void SetRemote(const base::SockAddr& to);
    // The peer address; none until set.
    std::optional<base::SockAddr> Remote() const;

    // Sends to the peer address; "собеседник неизвестен" (and no sequence
    // number used) while there is none.
    base::Status Write(std::uint8_t kind, std::span<const std::uint8_t> payload) override;
    // Sends to to whatever the peer address is. A payload over 1199 bytes
    // fails with "пакет длиннее допустимого: %d" and uses no sequence
    // number; a failed socket write has used its number.
    base::Status WriteTo(std::uint8_t kind, std::span<const std::uint8_t> payload,
                         const base::SockAddr& to);

    struct Datagram {
        std::uint8_t Kind = 0;
        std::span<const std::uint8_t> Payload;  // valid until the next Read
        base::SockAddr From;
    };
    // The next datagram that authenticates, is not empty and is new to the
    // replay window; everything else is dropped silently. Fails with the
    // socket's error: kTimeout once the deadline passes, kClosed after Close.
    base::Result<Datagram> Read(base::Deadline deadline = base::kNoDeadline);

    // The socket, to learn its address.
    base::UdpConn& SocketForTests() { return *socket_; }
    // Closes the socket; the reader wakes with kClosed.
    void Close() { socket_->Close(); }

  private:
    std::unique_ptr<base::UdpConn> socket_;

    mutable std::mutex mu_;  // guards the peer, the sending side and the window
    std::optional<base::SockAddr> remote_;
    proto::Aead send_;
    proto::Aead recv_;
    const proto::Salt sendSalt_;
    const proto::Salt recvSalt_;
    std::uint64_t sendSeq_ = 1;
    ReplayWindow window_;

    std::uint8_t out_[kUDPMaxDatagram] = {};        // sealed datagram being sent
    std::uint8_t plainOut_[kUDPMaxPlain + 1] = {};  // kind and payload being sealed
    std::uint8_t in_[kUDPReadBuffer] = {};          // reader only
    std::uint8_t plainIn_[kUDPReadBuffer] = {};     // reader only
};

// A link over socket: sending with send and its salt, receiving with recv and
// its salt; no peer yet, counter at 1, empty window.
std::unique_ptr<UDPLink> NewUDPLink(std::unique_ptr<base::UdpConn> socket, proto::Aead send,
                                    const proto::Salt& sendSalt, proto::Aead recv,
                                    const proto::Salt& recvSalt);

}  // namespace node
