#include "sound/alarm.h"

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace sound {

Alarm::Alarm(pa_mainloop_api* api, node::Time deadline, std::function<void()> ring)
    : api_(api), deadline_(deadline), ring_(std::move(ring)) {
    if (api_ == nullptr || deadline_ == node::Time::max()) return;
    // The loop's timers run by the wall clock; the deadline is a steady one.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(deadline_ - node::SteadyNow(), node::Time::duration::zero()));
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const auto at = std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec) + left;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at);
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(secs.count());
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((at - secs).count());
    event_ = api_->time_new(api_, &tv, &Alarm::onTime, this);
}

Alarm::~Alarm() {
    if (event_ != nullptr) api_->time_free(event_);
}

bool Alarm::Over() const {
    return rang_ || (deadline_ != node::Time::max() && node::SteadyNow() >= deadline_);
}

void Alarm::onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* a = static_cast<Alarm*>(self);
    a->rang_ = true;
    if (a->ring_) a->ring_();
}

}  // namespace sound
