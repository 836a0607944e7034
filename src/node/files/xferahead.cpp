#include "node/files/xferahead.h"

#include "node/files/xfernames.h"

namespace node {

int Exchanges(bool upload, const XferPlan& plan) {
    return static_cast<int>(plan.Items.size() + (upload ? plan.Dirs.size() : 0));
}

int RequestsAhead(bool upload, const XferPlan& plan, int turn) {
    if (upload) return 0;
    int n = 0;
    for (std::size_t k = static_cast<std::size_t>(turn) + 1;
         k < plan.Items.size() && n < kGetsAhead; ++k, ++n) {
        const XferItem& item = plan.Items[k];
        if (item.Size > kSmallGet || !underDst(plan.Dst, item.To)) break;
    }
    return n;
}

}  // namespace node
