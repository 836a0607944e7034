// Locking, sleeping, restarting and shutting down this machine on a viewer's
// request (host/logindpower.h implements it). Each call blocks until the system has taken (or
// refused) the request; a refusal is an error whose message tells the user what to do.
#pragma once

#include "base/error.h"

namespace node {

class Power {
  public:
    virtual ~Power() = default;

    virtual base::Status Lock() = 0;
    virtual base::Status Shutdown() = 0;
    virtual base::Status Sleep() = 0;
};

// Offered in addition by a power back-end that can also restart the machine;
// the command service looks for it with dynamic_cast.
class Restarter {
  public:
    virtual ~Restarter() = default;

    virtual base::Status Restart() = 0;
};

}  // namespace node
