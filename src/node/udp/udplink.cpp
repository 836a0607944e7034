/*
 * Numbers, seals and sends outgoing datagrams, and gives the reader only incoming ones that
 * authenticate and carry an unseen number. Write fetches the peer address and hands over to
 * WriteTo, which does the numbering, sealing and sending under one mutex. Read loops on the
 * socket, decrypts without the mutex and takes it just for the replay window, so a waiting reader
 * does not block senders. SetRemote must come before Write; WriteTo and Read work without it.
 */
#include "node/udp/udplink.h"

#include <cstring>

#include "base/format.h"
#include "proto/secureconn.h"

namespace node {

UDPLink::UDPLink(std::unique_ptr<base::UdpConn> socket, proto::Aead send,
                 const proto::Salt& sendSalt, proto::Aead recv, const proto::Salt& recvSalt)
    : socket_(std::move(socket)),
      send_(std::move(send)),
      recv_(std::move(recv)),
      sendSalt_(sendSalt),
      recvSalt_(recvSalt) {}

std::unique_ptr<UDPLink> NewUDPLink(std::unique_ptr<base::UdpConn> socket, proto::Aead send,
                                    const proto::Salt& sendSalt, proto::Aead recv,
                                    const proto::Salt& recvSalt) {
    return std::make_unique<UDPLink>(std::move(socket), std::move(send), sendSalt, std::move(recv),
                                     recvSalt);
}

void UDPLink::SetRemote(const base::SockAddr& to) {
    std::lock_guard lock(mu_);
    remote_ = to;
}

std::optional<base::SockAddr> UDPLink::Remote() const {
    std::lock_guard lock(mu_);
    return remote_;
}

base::Status UDPLink::Write(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    // Remote() releases mu_ before WriteTo locks it; the mutex is not recursive, so holding it
    // across both would deadlock.
    std::optional<base::SockAddr> to = Remote();
    if (!to) return base::Fail("собеседник неизвестен");
    return WriteTo(kind, payload, *to);
}

base::Status UDPLink::WriteTo(std::uint8_t kind, std::span<const std::uint8_t> payload,
                              const base::SockAddr& to) {
    if (payload.size() > kUDPMaxPayload) {
        return base::Fail(base::Errorf("пакет длиннее допустимого: %d", payload.size()));
    }
    // Held until the socket has the datagram, so datagrams leave in
    // sequence order and the shared buffers serve one sender at a time.
    std::lock_guard lock(mu_);
    // Taken before sealing, so a failed seal or send leaves a gap in the numbers instead of
    // reusing a nonce under the same key.
    const std::uint64_t seq = sendSeq_++;
    for (int i = 0; i < 8; ++i)
        out_[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
    plainOut_[0] = kind;
    if (!payload.empty()) std::memcpy(plainOut_ + 1, payload.data(), payload.size());
    const std::size_t plainLen = 1 + payload.size();
    if (auto s = send_.Seal(proto::NonceFor(sendSalt_, seq), {plainOut_, plainLen}, out_ + 8); !s) {
        return s;
    }
    return socket_->WriteTo({out_, 8 + plainLen + proto::kAeadTagSize}, to);
}

base::Result<UDPLink::Datagram> UDPLink::Read(base::Deadline deadline) {
    for (;;) {
        socket_->SetReadDeadline(deadline);
        auto p = socket_->ReadFrom(in_);
        if (!p) return base::Fail(p.error());
        // Eight bytes or fewer leave nothing sealed after the sequence number.
        if (p->size <= 8) continue;
        std::uint64_t seq = 0;
        for (int i = 0; i < 8; ++i)
            seq = seq << 8 | in_[i];
        const std::span<const std::uint8_t> sealed(in_ + 8, p->size - 8);
        // Authentication first: a forged datagram never moves the window.
        if (!recv_.Open(proto::NonceFor(recvSalt_, seq), sealed, plainIn_)) continue;
        const std::size_t plainLen = sealed.size() - proto::kAeadTagSize;
        // A bare tag can authenticate an empty plaintext, which has no kind byte to return.
        if (plainLen == 0) continue;
        {
            std::lock_guard lock(mu_);
            if (!window_.Accept(seq)) continue;
        }
        return Datagram{plainIn_[0], {plainIn_ + 1, plainLen - 1}, p->from};
    }
}

}  // namespace node
