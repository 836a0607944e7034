#include <link.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "vcodec/decoder.h"
#include "vcodec/encoder.h"

namespace {

// Whether a shared library whose path holds name is in the process.
bool loaded(const char* name) {
    std::pair<const char*, bool> look{name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* l = static_cast<std::pair<const char*, bool>*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, l->first) != nullptr)
                l->second = true;
            return 0;
        },
        &look);
    return look.second;
}

// libavcodec is loaded by the first encoder or decoder that needs it, not at
// the start of a program that links the codecs (in a fresh process of its
// own, so that the other tests' codecs are not counted).
TEST(Libav, LoadedAtFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = loaded("libavcodec");
            auto d = vcodec::NewDecoder(64, 64);
            const bool withIdleDecoder = loaded("libavcodec");
            auto e = vcodec::NewEncoder({.W = 64, .H = 64});
            const bool withEncoder = e.has_value() && loaded("libavcodec");
            std::exit(!atStart && !withIdleDecoder && withEncoder ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
