#include "node/files/xferahead.h"

namespace node {

int Exchanges(bool upload, const XferPlan& plan) {
    return static_cast<int>(plan.Items.size() + (upload ? plan.Dirs.size() : 0));
}

bool ReadsAhead(const XferPlan& plan, int turn, bool wholeSent) {
    // After a larger file the wait is its content going out, which the next
    // file's read would only slow down.
    return wholeSent && static_cast<std::size_t>(turn) + 1 < plan.Items.size();
}

}  // namespace node
