/*
 * Makes worker_ draw its connections from dial_ and give finished ones back to it, with one
 * connection counted for each planned exchange.
 */
#include "node/files/xfercopy.h"

#include "node/files/xferahead.h"

namespace node {

PlanRun::PlanRun(const FilesClient& client, bool upload, const XferPlan& plan)
    : plan_(plan), dial_(client.Dial, Exchanges(upload, plan)) {
    dial_.GrowTo(kHandshakesAhead);
    worker_.Dial = [this] { return dial_.TakeRefillLater(); };
    worker_.Retire = dial_.Retirer();
    worker_.Limits = client.Limits;
    worker_.Translate = client.Translate;
}

}  // namespace node
