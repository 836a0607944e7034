#include "node/files/xferahead.h"

#include "node/files/xfernames.h"

namespace node {

int Exchanges(bool upload, const XferPlan& plan) {
    return static_cast<int>(plan.Items.size() + (upload ? plan.Dirs.size() : 0));
}

int GetsAhead(const XferPlan& plan, int turn) {
    int n = 0;
    for (std::size_t k = static_cast<std::size_t>(turn) + 1;
         k < plan.Items.size() && n < kGetsAhead; ++k, ++n) {
        const XferItem& item = plan.Items[k];
        if (item.Size > kSmallGet || !underDst(plan.Dst, item.To)) break;
    }
    return n;
}

bool ReadsAhead(const XferPlan& plan, int turn, bool wholeSent) {
    // After a larger file the wait is its content going out, which the next
    // file's read would only slow down.
    return wholeSent && static_cast<std::size_t>(turn) + 1 < plan.Items.size();
}

}  // namespace node
