// Loopback connections and secure streams with fixed keys for the tests of
// the record stream and the handshake.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/net.h"
#include "proto/secureconn.h"
#include "support/tcppair.h"

namespace proto_test {

struct TcpPair {
    std::unique_ptr<base::TcpConn> a, b;
};

inline TcpPair ConnectTcp() {
    auto p = testing_support::ConnectLoopback();
    EXPECT_TRUE(p.client && p.server);
    return {std::move(p.client), std::move(p.server)};
}

inline base::Bytes Hex(std::string_view s) {
    base::Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(std::span<const std::uint8_t> b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

inline std::string Sha256Hex(const base::Bytes& b) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(b.data(), b.size(), d, &n, EVP_sha256(), nullptr);
    return ToHex({d, n});
}

// n bytes that differ with position and seed, so that a lost, doubled or
// misplaced byte shows.
inline base::Bytes Pattern(std::size_t n, std::uint32_t seed) {
    base::Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<std::uint8_t>(x);
    }
    return b;
}

inline proto::DirectionKey FixedKey(std::uint8_t fill, std::uint8_t salt) {
    return {base::Bytes(32, fill), proto::Salt{salt, salt, salt, salt}};
}

// A viewer stream on tcp.a and a host stream on tcp.b with fixed keys.
struct SecurePair {
    TcpPair tcp;
    std::unique_ptr<proto::SecureConn> viewer, host;
};

inline SecurePair ConnectSecure() {
    SecurePair p{ConnectTcp(), nullptr, nullptr};
    const auto v2h = FixedKey(0x11, 0xa1);
    const auto h2v = FixedKey(0x22, 0xb2);
    auto v = proto::SecureConn::Create(*p.tcp.a, {}, v2h, h2v, base::Bytes(32, 7), "viewer");
    auto h = proto::SecureConn::Create(*p.tcp.b, {}, h2v, v2h, base::Bytes(32, 7), "");
    EXPECT_TRUE(v && h);
    p.viewer = std::move(*v);
    p.host = std::move(*h);
    return p;
}

// Reads exactly n bytes of a stream.
inline base::Result<base::Bytes> ReadN(base::Conn& c, std::size_t n) {
    base::Bytes b(n);
    if (auto r = base::ReadFull(c, b); !r) return base::Fail(r.error());
    return b;
}

inline base::Status WriteBytes(base::Conn& c, const base::Bytes& b) {
    return c.Write(b);
}

}  // namespace proto_test
