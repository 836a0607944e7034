/*
 * Serves fetches for one current promise under two locks. mu_ guards which promise is current and
 * is released before a fetch starts, so Begin can replace the promise while an old fetch runs.
 * That fetch finishes on its own shared pointer, under the promise's mutex.
 */
#include "clip/promise.h"

namespace clip {

std::shared_ptr<Promise> Promises::find(std::uint64_t token) {
    std::lock_guard lock(mu_);
    if (current_ && current_->token == token) return current_;
    return nullptr;
}

std::shared_ptr<Promise> Promises::Begin(node::ImageFetch image, node::FileFetch files) {
    auto p = std::make_shared<Promise>();
    p->image = std::move(image);
    p->files = std::move(files);
    std::lock_guard lock(mu_);
    p->token = ++nextToken_;
    current_ = p;
    return p;
}

std::vector<std::uint8_t> Promises::Image(std::uint64_t token) {
    const std::shared_ptr<Promise> p = find(token);
    if (!p || !p->image) return {};
    // A request for another type while the fetch runs waits here and is
    // then served from the kept bytes.
    std::lock_guard lock(p->mu);
    if (p->data.empty()) p->data = p->image();
    return p->data;
}

base::Result<std::string> Promises::File(std::uint64_t token, std::size_t index) {
    const std::shared_ptr<Promise> p = find(token);
    if (!p || !p->files) return base::Fail(base::Error("это обещание уже не в буфере обмена"));
    std::lock_guard lock(p->mu);
    // Unlike the image, a path is not kept: each request calls files again, one at a time per
    // promise.
    auto path = p->files(index);
    if (!path) return base::Fail(path.error());
    if (path->empty()) return base::Fail(base::Error("выкачанного файла нет на месте"));
    return path;
}

}  // namespace clip
