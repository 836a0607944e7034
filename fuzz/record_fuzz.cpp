// The record reader. The input is a script that builds the stream: each step
// appends either a correctly sealed record of the given plaintext or raw
// bytes. Whatever the stream holds, the reader may only ever hand out a
// prefix of the plaintexts of the sealed records, in order.
#include <cstdlib>
#include <cstring>

#include "memconn.h"
#include "proto/aead.h"
#include "proto/secureconn.h"

namespace {

const proto::DirectionKey kKey{base::Bytes(32, 0x33), proto::Salt{1, 2, 3, 4}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t step = data[0] == 0 ? size : data[0];
    const std::size_t readSize = data[1] == 0 ? 70000 : data[1];
    static auto aead = proto::Aead::Create(kKey.Key);
    if (!aead) std::abort();

    base::Bytes stream, plain;
    std::uint64_t seq = 0;
    for (std::size_t i = 2; i + 2 <= size;) {
        const bool sealed = (data[i] & 1) == 0;
        // A sealed record may be empty or large: the length byte is scaled.
        std::size_t len = data[i + 1];
        if (sealed && (data[i] & 2) != 0) len *= 300;
        i += 2;
        const std::size_t take = std::min(len, size - i);
        base::Bytes chunk(data + i, data + i + take);
        i += take;
        if (!sealed) {
            stream.insert(stream.end(), chunk.begin(), chunk.end());
            continue;
        }
        if (len > take) chunk.resize(len, 0x5a);
        if (chunk.size() > proto::kMaxRecordPlain) chunk.resize(proto::kMaxRecordPlain);
        const std::size_t l = chunk.size() + proto::kAeadTagSize;
        const std::size_t at = stream.size();
        stream.resize(at + 4 + l);
        for (int k = 0; k < 4; ++k)
            stream[at + k] = static_cast<std::uint8_t>(l >> (24 - 8 * k));
        if (!aead->Seal(proto::NonceFor(kKey.Prefix, seq++), chunk, stream.data() + at + 4)) {
            std::abort();
        }
        plain.insert(plain.end(), chunk.begin(), chunk.end());
    }

    fuzz::MemConn conn(stream, step);
    auto s = proto::SecureConn::Create(conn, {}, kKey, kKey, {}, "");
    if (!s) std::abort();
    base::Bytes buf(readSize);
    std::size_t got = 0;
    for (;;) {
        auto n = (*s)->Read(buf);
        if (!n) break;
        if (*n == 0 || got + *n > plain.size() ||
            std::memcmp(buf.data(), plain.data() + got, *n) != 0) {
            std::abort();
        }
        got += *n;
    }
    return 0;
}
