// The viewer's receiver over scripted host output: header checks, player
// slots, chunk sizes, ADPCM decoding and the volume.
#include "node/sound/receive.h"

#include <gtest/gtest.h>

#include <string>

#include "node/sound/adpcm.h"
#include "node/sound/soundfakes.h"
#include "support/textconn.h"

namespace {

using soundtest::PlayLog;
using soundtest::Recorder;

// Frames a payload as the host does, with a four-byte length, high byte first: 16 bytes of sound
// give 0, 0, 0, 16 and then the data.
std::string chunk(const base::Bytes& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string s = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
    return s + std::string(payload.begin(), payload.end());
}

// A length with no payload behind it. A receiver that tried to read the chunk would end with EOF,
// so the size error in the table proves that the length is checked first.
std::string lengthOnly(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// Errors in the header must come before a player is opened (slots 0), errors in a chunk after it
// (slots 4 or 16). The player gets 16 slots when the host is far or the codec is ADPCM, otherwise
// 4. Keys match in any case, a missing codec means pcm, and bits 0 is accepted. The size limit is
// 4 x 1024 x 1024 = 4194304 bytes: that many still play, one more is refused.
TEST(ReceiveAudio, HeadersSlotsAndErrors) {
    const std::string pcm2 = chunk(soundtest::Ramp(4, 2));
    struct Case {
        std::string name;
        std::string input;
        bool far;
        // Looked for as a part of the message, so text added around it doesn't matter.
        std::string err;  // what ends it
        int slots;        // 0: no player opened
        std::size_t played;
    } cases[] = {
        {"local pcm",
         R"({"rate":48000,"ch":2,"bits":16,"codec":"pcm","ping":true})"
         "\n" +
             pcm2,
         false, "EOF", 4, 1},
        {"far pcm",
         R"({"rate":48000,"ch":1,"bits":16,"codec":"pcm","ping":true})"
         "\n" +
             pcm2,
         true, "EOF", 16, 1},
        {"adpcm",
         R"({"rate":48000,"ch":1,"bits":16,"codec":"adpcm"})"
         "\n",
         false, "EOF", 16, 0},
        {"no codec, no ping, bits 0, CRLF", "{\"RATE\":44100,\"ch\":2,\"bits\":0}\r\n" + pcm2,
         false, "EOF", 4, 1},
        {"refusal",
         R"({"rate":0,"ch":0,"bits":0,"codec":"pcm","error":"тот компьютер не умеет отдавать свой звук"})"
         "\n",
         false, "тот компьютер не умеет отдавать свой звук", 0, 0},
        {"unknown codec",
         R"({"rate":48000,"ch":2,"bits":16,"codec":"opus"})"
         "\n",
         false, "неизвестный кодек звука: opus", 0, 0},
        {"rate",
         R"({"rate":7999,"ch":2,"bits":16})"
         "\n",
         false, "непонятная частота звука: 7999 Гц", 0, 0},
        {"channels",
         R"({"rate":48000,"ch":3,"bits":16})"
         "\n",
         false, "непонятное число каналов: 3", 0, 0},
        {"bits",
         R"({"rate":48000,"ch":2,"bits":24})"
         "\n",
         false, "умеем только шестнадцать бит на отсчёт, обещано 24", 0, 0},
        {"adpcm stereo",
         R"({"rate":48000,"ch":2,"bits":16,"codec":"adpcm"})"
         "\n",
         false, "сжатый звук обещан в 2 каналах, а бывает только в одном", 0, 0},
        {"chunk 0",
         R"({"rate":48000,"ch":2,"bits":16})"
         "\n" +
             lengthOnly(0),
         false, "непонятный размер куска звука", 4, 0},
        {"chunk over 4 MiB",
         R"({"rate":48000,"ch":2,"bits":16})"
         "\n" +
             lengthOnly(4194305),
         false, "непонятный размер куска звука", 4, 0},
        {"chunk of 4 MiB",
         R"({"rate":48000,"ch":2,"bits":16})"
         "\n" +
             chunk(base::Bytes(4194304, 1)),
         false, "EOF", 4, 1},
        {"bad block",
         R"({"rate":48000,"ch":1,"bits":16,"codec":"adpcm"})"
         "\n" +
             chunk({0, 0, 89, 1, 0}),
         false, "испорченный шаг кодека: 89", 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<PlayLog>();
        testing_support::TextConn conn(c.input, 1000);
        const base::Error err = node::ReceiveAudio(
            conn, [] { return 100; }, c.far, Recorder(log));
        EXPECT_NE(err.Message().find(c.err), std::string::npos) << err.Message();
        std::lock_guard lock(log->mu);
        EXPECT_EQ(log->slots, c.slots);
        EXPECT_EQ(log->played.size(), c.played);
        // Once opened, the player must be closed however the stream ended, by EOF or by a bad
        // chunk.
        if (c.slots != 0) {
            EXPECT_TRUE(log->closed);
        }
    }
}

TEST(ReceiveAudio, NotJSONAndNoPlayer) {
    testing_support::TextConn notJSON("rate 48000\n");
    const base::Error a = node::ReceiveAudio(
        notJSON, [] { return 100; }, false, Recorder(std::make_shared<PlayLog>()));
    // Only some message is required, because its wording may come from the JSON parser.
    EXPECT_FALSE(a.Message().empty());
    testing_support::TextConn fine(R"({"rate":48000,"ch":2,"bits":16})"
                                   "\n");
    // The header is valid, so the empty player hook alone must give the error. It has to be
    // reported, not called.
    const base::Error b = node::ReceiveAudio(fine, [] { return 100; }, false, {});
    EXPECT_EQ(b.Message(), "играть звук здесь нечем: устройство вывода не подключено");
}

// The expected sound comes from decoding each block separately. The first block is sent again
// after the second and must decode to the same bytes, which proves that the receiver carries
// nothing over from one block to the next.
TEST(ReceiveAudio, DecodesBlocksAndFollowsTheVolume) {
    node::adpcmEncoder enc;
    base::Bytes b1, b2;
    enc.encode(b1, soundtest::Ramp(960, 2), 2, 1);
    // The ramp goes on from frame 960, but at decimation 2, so one stream holds blocks of both
    // rates.
    enc.encode(b2, soundtest::Ramp(960, 2, 960), 2, 2);
    base::Bytes d1, d2;
    ASSERT_TRUE(node::decodeADPCM(d1, b1));
    ASSERT_TRUE(node::decodeADPCM(d2, b2));
    testing_support::TextConn conn(
        std::string(R"({"rate":48000,"ch":1,"bits":16,"codec":"adpcm","ping":true})"
                    "\n") +
            chunk(b1) + chunk(b2) + chunk(b1),
        777);
    auto log = std::make_shared<PlayLog>();
    int asked = 0;
    // 100 until the second chunk, then 40.
    const base::Error err = node::ReceiveAudio(
        conn, [&asked] { return ++asked <= 3 ? 100 : 40; }, true, Recorder(log));
    EXPECT_EQ(err.Message(), "EOF");
    std::lock_guard lock(log->mu);
    ASSERT_EQ(log->played.size(), 3u);
    EXPECT_EQ(log->played[0], d1);
    EXPECT_EQ(log->played[1], d2);
    EXPECT_EQ(log->played[2], d1);
    // The level is asked for more often than it is set: SetVolume must be called at the start and
    // then only on a change, so 40 appears once although two chunks play at it.
    EXPECT_EQ(log->volumes, (std::vector<int>{100, 40}));
    EXPECT_EQ(log->volumeAtPlay, (std::vector<int>{100, 40, 40}));
}

}  // namespace
