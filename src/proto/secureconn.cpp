#include "proto/secureconn.h"

#include <algorithm>
#include <cstring>

#include "base/bigendian.h"

namespace proto {
namespace {

// Reads smaller than this go through the staging buffer, larger ones (the
// rest of a big record's body) straight into place: small records then take
// one read of the connection for header and body, big ones no extra copy.
constexpr std::size_t kStage = 16 * 1024;

base::Error UnexpectedEOF() {
    return base::Error("unexpected EOF").WithTag(base::kEOF);
}

}  // namespace

Nonce NonceFor(const Salt& salt, std::uint64_t seq) {
    Nonce n{};
    std::copy(salt.begin(), salt.end(), n.begin());
    for (int i = 0; i < 8; ++i)
        n[4 + i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
    return n;
}

base::Result<std::unique_ptr<SecureConn>> SecureConn::Create(
    base::Conn& conn, base::Bytes readAhead, const DirectionKey& send, const DirectionKey& recv,
    base::Bytes exportSecret, std::string peerID) {
    auto s = Aead::Create(send.Key);
    if (!s) return base::Fail(s.error());
    auto r = Aead::Create(recv.Key);
    if (!r) return base::Fail(r.error());
    return std::unique_ptr<SecureConn>(new SecureConn(conn, std::move(readAhead), std::move(*s),
                                                      send.Prefix, std::move(*r), recv.Prefix,
                                                      std::move(exportSecret), std::move(peerID)));
}

SecureConn::SecureConn(base::Conn& conn, base::Bytes readAhead, Aead send, const Salt& sendSalt,
                       Aead recv, const Salt& recvSalt, base::Bytes exportSecret,
                       std::string peerID)
    : conn_(conn),
      stage_(std::move(readAhead)),
      stageEnd_(stage_.size()),
      recv_(std::move(recv)),
      recvSalt_(recvSalt),
      send_(std::move(send)),
      sendSalt_(sendSalt),
      export_(std::move(exportSecret)),
      peerID_(std::move(peerID)) {}

base::Result<std::size_t> SecureConn::ReadSource(std::span<std::uint8_t> buf) {
    if (stagePos_ == stageEnd_) {
        if (buf.size() >= kStage) return conn_.Read(buf);
        if (stage_.size() < kStage) stage_.resize(kStage);
        auto n = conn_.Read(stage_);
        if (!n) return n;
        stagePos_ = 0;
        stageEnd_ = *n;
    }
    const std::size_t n = std::min(buf.size(), stageEnd_ - stagePos_);
    std::memcpy(buf.data(), stage_.data() + stagePos_, n);
    stagePos_ += n;
    return n;
}

base::Result<std::span<const std::uint8_t>> SecureConn::ReadSealed() {
    // Progress through a record is kept in members, so that a read that
    // times out half-way resumes at the same byte instead of losing sync.
    while (headerGot_ < sizeof header_) {
        auto n = ReadSource({header_ + headerGot_, sizeof header_ - headerGot_});
        if (!n) {
            if (headerGot_ > 0 && base::Is(n.error(), base::kEOF))
                return base::Fail(UnexpectedEOF());
            return base::Fail(n.error());
        }
        headerGot_ += *n;
        if (!started_) {
            // The line feed that ends the last handshake message may arrive
            // after the message itself, when the reader has already handed
            // over; it is not part of the first record.
            std::size_t skip = 0;
            while (skip < headerGot_ && (header_[skip] == '\r' || header_[skip] == '\n'))
                ++skip;
            std::memmove(header_, header_ + skip, headerGot_ - skip);
            headerGot_ -= skip;
            started_ = headerGot_ > 0;
        }
    }
    if (bodyLen_ == 0) {
        const std::uint32_t len = base::GetBE32(header_);
        if (len == 0 || len > kMaxRecordSealed) {
            broken_ = base::Error("испорченная запись");
            return base::Fail(*broken_);
        }
        bodyLen_ = len;
        bodyGot_ = 0;
        if (inBuf_.size() < bodyLen_) inBuf_.resize(bodyLen_);
    }
    while (bodyGot_ < bodyLen_) {
        auto n = ReadSource({inBuf_.data() + bodyGot_, bodyLen_ - bodyGot_});
        if (!n) {
            if (base::Is(n.error(), base::kEOF)) return base::Fail(UnexpectedEOF());
            return base::Fail(n.error());
        }
        bodyGot_ += *n;
    }
    const std::size_t len = bodyLen_;
    headerGot_ = 0;
    bodyLen_ = 0;
    return std::span<const std::uint8_t>(inBuf_.data(), len);
}

base::Result<std::size_t> SecureConn::Read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    if (broken_) return base::Fail(*broken_);
    while (pendingPos_ == pendingEnd_) {
        auto sealed = ReadSealed();
        if (!sealed) return base::Fail(sealed.error());
        const std::size_t plain = sealed->size() - std::min(sealed->size(), kAeadTagSize);
        // A caller with room for the whole record gets it opened straight
        // into its buffer, which saves a copy; otherwise it is opened in
        // place and handed out piece by piece.
        const bool direct = buf.size() >= plain;
        if (!recv_.Open(NonceFor(recvSalt_, recvSeq_), *sealed,
                        direct ? buf.data() : inBuf_.data())) {
            // Decryption writes before the tag is checked: leave nothing of
            // an unauthenticated record in the caller's hands.
            if (direct) std::memset(buf.data(), 0, plain);
            broken_ = base::Error("запись не прошла проверку подлинности");
            return base::Fail(*broken_);
        }
        ++recvSeq_;
        // An empty record carries nothing; reading on keeps "0 bytes" from
        // looking like the end of the stream.
        if (direct && plain > 0) return plain;
        if (!direct) {
            pendingPos_ = 0;
            pendingEnd_ = plain;
        }
    }
    const std::size_t n = std::min(buf.size(), pendingEnd_ - pendingPos_);
    std::memcpy(buf.data(), inBuf_.data() + pendingPos_, n);
    pendingPos_ += n;
    return n;
}

base::Status SecureConn::Write(std::span<const std::uint8_t> buf) {
    std::lock_guard lock(writeMu_);
    // After a failed write part of a record may be on the wire; anything
    // written after it would only make the peer fail, so the failure stays.
    if (sendBroken_) return base::Fail(*sendBroken_);
    while (!buf.empty()) {
        const std::size_t chunk = std::min(buf.size(), kMaxRecordPlain);
        const std::size_t sealed = chunk + kAeadTagSize;
        if (outBuf_.size() < 4 + sealed) outBuf_.resize(4 + sealed);
        if (auto s =
                send_.Seal(NonceFor(sendSalt_, sendSeq_), buf.first(chunk), outBuf_.data() + 4);
            !s) {
            return s;
        }
        ++sendSeq_;
        base::PutBE32(outBuf_.data(), static_cast<std::uint32_t>(sealed));
        if (auto w = conn_.Write({outBuf_.data(), 4 + sealed}); !w) {
            sendBroken_ = w.error();
            return w;
        }
        buf = buf.subspan(chunk);
    }
    return {};
}

}  // namespace proto
