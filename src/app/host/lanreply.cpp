/*
 * Fills a discovery answer from the host's present state, leaving ID at its default when env has
 * no identity.
 */
#include "app/host/lanreply.h"

namespace app {

proto::DiscoverReply discoverReply(node::HostEnv& env) {
    proto::DiscoverReply r;
    if (auto id = env.HostIdentity()) r.ID = id->ID;
    r.Name = env.DisplayName();
    r.Host = node::HostName();
    r.Auth = env.PasswordRequired();
    r.Num = env.MyNumber();
    return r;
}

}  // namespace app
