#include "app/streamclient.h"

namespace app {

MakeH264Decoder defaultH264Decoder() {
    return {};
}

}  // namespace app
