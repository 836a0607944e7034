// The stream header line as the viewer reads it: any line is an error or a
// header whose picture size lies within the caps.
#include <cstdlib>
#include <string_view>

#include "app/jpegdecode.h"
#include "app/streamclient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto h = app::decodeStreamHeader(line)) {
        if (!app::pictureSizeOK(h->W, h->H)) std::abort();
    }
    return 0;
}
