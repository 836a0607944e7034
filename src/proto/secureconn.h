// The encrypted record stream every service connection runs over once the
// handshake is done. To its users it is a plain byte stream; on the wire each
// write becomes records of
//
//   L (4 bytes, big-endian) | AES-256-GCM ciphertext and 16-byte tag (L bytes)
//
// with L = plaintext length + 16, at most 65536 plaintext bytes per record
// and never an empty record. The nonce of a record is the direction's 4-byte
// salt followed by its 64-bit big-endian sequence number; sequence numbers
// are counted by both sides, never sent.
//
// Threads: one reader at a time; any number of writers, serialised by the
// stream itself. The reader and a writer may work at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/error.h"
#include "base/net.h"
#include "proto/aead.h"
#include "proto/keyschedule.h"

namespace proto {

// Most plaintext bytes a writer puts in one record.
inline constexpr std::size_t kMaxRecordPlain = 65536;
// Largest sealed length L a reader accepts (some room above what we send).
inline constexpr std::size_t kMaxRecordSealed = 65536 + 64;

// The nonce of record seq in the direction with this salt.
Nonce NonceFor(const Salt& salt, std::uint64_t seq);

// Key and nonce prefix of one direction.
struct DirectionKey {
    base::Bytes Key;  // 32 bytes
    Salt Prefix{};
};

class SecureConn final : public base::Conn {
  public:
    // conn must outlive the stream; readAhead holds bytes already taken from
    // conn that come before anything conn still has. Only the handshake makes
    // streams in the program; tests make them with known keys.
    static base::Result<std::unique_ptr<SecureConn>> Create(base::Conn& conn, base::Bytes readAhead,
                                                            const DirectionKey& send,
                                                            const DirectionKey& recv,
                                                            base::Bytes exportSecret,
                                                            std::string peerID);

    SecureConn(const SecureConn&) = delete;
    SecureConn& operator=(const SecureConn&) = delete;

    // Reads at least one byte of plaintext. Errors of the connection (end of
    // stream, time-out, closed) come back unchanged, and a time-out in the
    // middle of a record loses nothing: the next call goes on where it
    // stopped. A length outside 1..65600 fails with "испорченная запись", a
    // record that does not authenticate with "запись не прошла проверку
    // подлинности"; after either the stream stays failed. A record without
    // plaintext is skipped.
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;

    // Sends buf as records of at most 65536 bytes, each in one write of the
    // connection. After a failure the sending side is unusable.
    base::Status Write(std::span<const std::uint8_t> buf) override;

    void Close() override { conn_.Close(); }
    void SetReadDeadline(base::Deadline d) override { conn_.SetReadDeadline(d); }
    void SetWriteDeadline(base::Deadline d) override { conn_.SetWriteDeadline(d); }
    std::string RemoteAddr() const override { return conn_.RemoteAddr(); }
    std::string LocalAddr() const override { return conn_.LocalAddr(); }
    base::TcpConn* TCP() override { return conn_.TCP(); }

    // The underlying connection.
    base::Conn& Conn() const { return conn_; }
    // The handshake's exported secret (32 bytes).
    const base::Bytes& Export() const { return export_; }
    // On the viewer side the host's device ID; empty on the host side.
    const std::string& PeerID() const { return peerID_; }

  private:
    SecureConn(base::Conn& conn, base::Bytes readAhead, Aead send, const Salt& sendSalt, Aead recv,
               const Salt& recvSalt, base::Bytes exportSecret, std::string peerID);

    // Reads from the staged bytes first, then from the connection.
    base::Result<std::size_t> ReadSource(std::span<std::uint8_t> buf);
    // Reads the next whole record and returns its sealed part (in inBuf_).
    base::Result<std::span<const std::uint8_t>> ReadSealed();

    base::Conn& conn_;

    // Reading side. Bytes taken from conn_ but not yet used: first those
    // the handshake read ahead, later what one read of the connection
    // brought beyond a record's header (its body, often the next records).
    base::Bytes stage_;
    std::size_t stagePos_ = 0;
    std::size_t stageEnd_ = 0;
    Aead recv_;
    Salt recvSalt_;
    std::uint64_t recvSeq_ = 0;
    std::uint8_t header_[4] = {};
    std::size_t headerGot_ = 0;
    bool started_ = false;     // the first byte of the first record has arrived
    std::size_t bodyLen_ = 0;  // L of the record being read; 0 before its header
    std::size_t bodyGot_ = 0;
    base::Bytes inBuf_;  // sealed part of the last record; pending plaintext is a part of it
    std::size_t pendingPos_ = 0;
    std::size_t pendingEnd_ = 0;
    std::optional<base::Error> broken_;

    // Writing side.
    std::mutex writeMu_;
    Aead send_;
    Salt sendSalt_;
    std::uint64_t sendSeq_ = 0;
    std::optional<base::Error> sendBroken_;  // guarded by writeMu_
    base::Bytes outBuf_;

    const base::Bytes export_;
    const std::string peerID_;
};

}  // namespace proto
