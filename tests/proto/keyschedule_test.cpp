// Known answers for the key schedule: fixed scalars and nonces in, exact
// secrets, keys, proofs and first records out. The expected values were
// computed independently of this code, so another implementation can check
// itself against the same table.
#include "proto/keyschedule.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "proto/p256.h"
#include "proto/password.h"
#include "proto/secureconn.h"
#include "streams.h"

namespace {

using proto_test::Hex;
using proto_test::ToHex;

// Bytes from the first value up to, but not including, the second: Range(0x01, 0x21) is the 32
// bytes 01 to 20. If the bounds are equal or reversed, the result is empty.
base::Bytes Range(int from, int to) {
    base::Bytes b;
    for (int i = from; i < to; ++i)
        b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

// One row of the table: a salt and a password go in, and the other strings are the expected
// results in lower-case hex. Rows are filled by position and nearly all fields have the same type,
// so two swapped values would still compile. Keep the order of fields and initialisers in step.
struct Kat {
    const char* name;
    base::Bytes salt;
    const char* password;
    // Empty when the password is empty, because no key is derived then.
    const char* passwordKey;
    const char* secretSha;
    const char* transcriptSha;
    const char* v2h;
    const char* h2v;
    const char* saltV2h;
    const char* saltH2v;
    const char* confirm;
    const char* exportKey;
    const char* hostProof;
    const char* viewerProof;
    const char* records[4];  // v2h seq 0 "hello", v2h seq 1 "world", h2v 0, h2v 1
};

// One row has no password and the other has a password outside ASCII, so both lengths of the
// secret are covered and the password's exact UTF-8 bytes matter.
const Kat kKats[] = {
    {"no password",
     base::Bytes(16, 0),
     "",
     "",
     "a243f517cf984bcd64b7dc68cfdce9384e472e2643d8d6d62322bbc41c50460e",
     "3eed7ebd88b9905e5c6c4c442a296460bfa0279c83796d0804ac2edc46fb60cf",
     "bc6f24047e77a7de6d158fe571b49cd7ea48a6f7e2b52778d6b49313c877cdbd",
     "71d08292a9bfb8ef269d2d6eea246ba84791bb0f10ce9592fc397f036b607af2",
     "55d47504",
     "e114eec5",
     "788d9e8b207f7fcaa9243d5b8979b44d61b87142e4844f5c4099dc1c72421e8f",
     "bc153c387425b8a8cf50441a75491b0bea7cdb7a9b7267e5a618712c41a90e54",
     "3ba8b80ec9b57bbae0b4fbfdee98c5738406bf84180c6925cb7ecfcb3701697a",
     "fb5f7e57f07dc77f38e1fd78b38438d60453a2053f6b7209479bb410f7cbdb40",
     {"000000158e9096ed82a3fc6f6e18fd22f54ca0052b8c684ab3",
      "000000154853bb9960e7cbdd4b384fda695cafc4f381bbfbf8",
      "0000001582eb0d8f3b0066c05b3e297f024a691750265e10c4",
      "00000015dea95a9a9e5c71fbe1f1b3f033c00a087a22e6a65c"}},
    {"password",
     Range(0xc0, 0xd0),
     "пароль-1",
     "3ddaec843d86b5d17a13e6d233e14bd99f8297692e7c1c84ad032c4dfd1df6b5",
     "2205b211d023c0dce412817ca770ed174a4672cbd1e9d6e47df47358960c72d0",
     "09f5c5c73c7829b46b74458a7a28849d909b49356043cf26720d4e028b16444c",
     "f551ce065c34ffc174c5996f6ef205cbdc3814cfb3e456f2db2d32f202714cf2",
     "3f7937e49d97140b8a3cdbe17632caa15bc68dff12230a3362322cebd720ad87",
     "ac8957e6",
     "a82cf3b2",
     "e3a86d0a015a55615033c97964bb9b5097fbae74e0f310acfa105cffbb2bea58",
     "66b5bc70279c4005d45ee97159a8ee4185d08a231bdc52ac360f5a6517caad18",
     "8fa73596617b9677633f413ae3faef6f1a3bc7038b9c010d534b06b8b4994bec",
     "066edb931e2823944025d310fc1ad3eceb541e980b7d47571e3f8e1ce5c0175c",
     {"00000015e27d83a8349a9dee17d5c150311732e622bd49dd7c",
      "00000015106407da051d987920b647db5af125bb0d97e2cab2",
      "00000015f18949a3ec398d4b6d7d9112bbdb168d87729abf94",
      "000000153321bdca8106b19ae126e8d5b849de79f51fa5b3de"}},
};

// Writes two records through a stream and returns the bytes on the wire.
std::string WireOf(const proto::DirectionKey& send) {
    auto tcp = proto_test::ConnectTcp();
    // The stream only writes here, so the key given for the receiving direction plays no part and
    // the sending one is passed twice.
    auto s = proto::SecureConn::Create(*tcp.a, {}, send, send, {}, "");
    EXPECT_TRUE(s);
    EXPECT_TRUE((*s)->Write(base::AsBytes("hello")));
    EXPECT_TRUE((*s)->Write(base::AsBytes("world")));
    // Each record is a 4-byte length, 5 bytes of ciphertext and a 16-byte tag. The length counts
    // the last two, 21 or 0x15, which is how the expected records begin.
    auto wire = proto_test::ReadN(*tcp.b, 2 * (4 + 5 + 16));
    EXPECT_TRUE(wire);
    // A failed read gives an empty string, so the caller's comparison fails as well.
    return wire ? ToHex(*wire) : std::string();
}

// Walks the schedule in order: public keys, shared secret, password key, transcript, derived keys,
// proofs, records. Each stage is compared before the next uses it, so the first mismatch in the
// output points to the stage that changed.
TEST(KeySchedule, KnownAnswers) {
    auto viewerEph = proto::P256Key::FromScalar(Range(0x01, 0x21));
    auto hostEph = proto::P256Key::FromScalar(Range(0x21, 0x41));
    auto hostID = proto::P256Key::FromScalar(Range(0x41, 0x61));
    ASSERT_TRUE(viewerEph && hostEph && hostID);
    EXPECT_EQ(ToHex(viewerEph->Public()),
              "04515c3d6eb9e396b904d3feca7f54fdcd0cc1e997bf375dca515ad0a6c3b4035f4536be3a50f318fbf9"
              "a5475902a221502bef0d57e08c53b2cc0a56f17d9f9354");
    EXPECT_EQ(ToHex(hostEph->Public()),
              "041f140146bfb1b251f84f4ddbe0d4cdcfd77afd984a9520e35794021f8312bb9eec995a08b1fa7704df"
              "3dcc0b50a9665263fb7711f95f9f8a449c5096e47c892b");
    EXPECT_EQ(ToHex(hostID->Public()),
              "04261efbd3550cf068ef013ed7366ba32f5d6fe557b4b2abce8ade58cba168a55e1788a0b29a56a6abec"
              "4084c0c96bd3dcbca6b507f35dbea9e985708479d8bdc9");

    for (const Kat& k : kKats) {
        SCOPED_TRACE(k.name);
        const proto::clientHello c{1, viewerEph->Public(), Range(0xa0, 0xb0)};
        proto::serverHello s;
        s.V = 1;
        s.Eph = hostEph->Public();
        s.ID = hostID->Public();
        s.Ns = Range(0xb0, 0xc0);
        s.Salt = k.salt;

        // Both sides reach the same secret.
        base::Bytes secret = *viewerEph->ECDH(s.Eph);
        const base::Bytes es = *viewerEph->ECDH(s.ID);
        // The order of the two halves is part of the protocol: ephemeral with ephemeral first,
        // then the viewer's ephemeral with the host's long-term key. Swapping them would change
        // every derived key.
        secret.insert(secret.end(), es.begin(), es.end());
        base::Bytes hostSide = *hostEph->ECDH(c.Eph);
        const base::Bytes se = *hostID->ECDH(c.Eph);
        // The host gets the same two halves from its own private keys and the viewer's single
        // public key, joined in the same order.
        hostSide.insert(hostSide.end(), se.begin(), se.end());
        // This has to come before the password key is appended, as only the viewer's copy is
        // extended below.
        EXPECT_EQ(secret, hostSide);
        const base::Bytes pk = proto::PasswordKey(k.password, k.salt);
        EXPECT_EQ(ToHex(pk), k.passwordKey);
        secret.insert(secret.end(), pk.begin(), pk.end());
        // Two ECDH results of 32 bytes make 64, and the password key adds 32 more. Without a
        // password it is empty and nothing is appended.
        EXPECT_EQ(secret.size(), *k.password ? 96u : 64u);
        EXPECT_EQ(proto_test::Sha256Hex(secret), k.secretSha);

        // The transcript is built from the two hellos alone, so a password reaches the derived
        // keys only through the secret. Both rows use 16-byte salts, hence one size for both.
        const base::Bytes t = proto::transcriptOf(c, s);
        EXPECT_EQ(t.size(), 244u);
        EXPECT_EQ(t.front(), 'Z');
        EXPECT_EQ(proto_test::Sha256Hex(t), k.transcriptSha);

        // The secret and the transcript both go in, so peers that saw different hellos would end
        // up with different keys even if they shared the secret.
        auto keys = proto::deriveKeys(secret, t);
        ASSERT_TRUE(keys);
        EXPECT_EQ(ToHex(keys->ViewerToHost), k.v2h);
        EXPECT_EQ(ToHex(keys->HostToViewer), k.h2v);
        EXPECT_EQ(ToHex(keys->ViewerToHostSalt), k.saltV2h);
        EXPECT_EQ(ToHex(keys->HostToViewerSalt), k.saltH2v);
        EXPECT_EQ(ToHex(keys->Confirm), k.confirm);
        EXPECT_EQ(ToHex(keys->Export), k.exportKey);
        EXPECT_EQ(ToHex(*proto::hostProof(*keys)), k.hostProof);
        EXPECT_EQ(ToHex(*proto::viewerProof(*keys)), k.viewerProof);

        // WireOf opens a new stream on each call, so numbering restarts at zero for each direction
        // and the two records carry sequence numbers 0 and 1.
        EXPECT_EQ(WireOf({keys->ViewerToHost, keys->ViewerToHostSalt}),
                  std::string(k.records[0]) + k.records[1]);
        EXPECT_EQ(WireOf({keys->HostToViewer, keys->HostToViewerSalt}),
                  std::string(k.records[2]) + k.records[3]);
    }
}

// Equal strings collapse into one element of the set and bring its size below eight. A new label
// or proof message has to be added to the list and to the count.
TEST(KeySchedule, ConstantsAreDistinct) {
    const std::set<std::string_view> all = {
        proto::kLabelViewerToHostKey,  proto::kLabelHostToViewerKey, proto::kLabelViewerToHostSalt,
        proto::kLabelHostToViewerSalt, proto::kLabelConfirm,         proto::kLabelExport,
        proto::kHostProofMessage,      proto::kViewerProofMessage};
    EXPECT_EQ(all.size(), 8u);
}

// Four salt bytes and an eight-byte counter make a 12-byte nonce. The bytes of the sample counter
// all differ, so any other byte order would show.
TEST(KeySchedule, NonceIsSaltThenBigEndianSequence) {
    const auto n = proto::NonceFor({1, 2, 3, 4}, 0x0102030405060708ull);
    EXPECT_EQ(ToHex(n), "010203040102030405060708");
    // A zero counter still fills its eight bytes.
    EXPECT_EQ(ToHex(proto::NonceFor({9, 9, 9, 9}, 0)), "090909090000000000000000");
}

}  // namespace
