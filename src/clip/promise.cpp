#include "clip/promise.h"

namespace clip {
namespace {

struct Registry {
    std::mutex mu;
    std::uint64_t nextToken = 0;
    std::shared_ptr<Promise> current;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<Promise> find(std::uint64_t token) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (r.current && r.current->token == token) return r.current;
    return nullptr;
}

}  // namespace

std::shared_ptr<Promise> BeginPromise(node::ImageFetch image, node::FileFetch files) {
    auto p = std::make_shared<Promise>();
    p->image = std::move(image);
    p->files = std::move(files);
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    p->token = ++r.nextToken;
    r.current = p;
    return p;
}

std::vector<std::uint8_t> ProvideImage(std::uint64_t token) {
    const std::shared_ptr<Promise> p = find(token);
    if (!p || !p->image) return {};
    // A request for another type while the fetch runs waits here and is
    // then served from the kept bytes.
    std::lock_guard lock(p->mu);
    if (p->data.empty()) p->data = p->image();
    return p->data;
}

base::Result<std::string> ProvideFile(std::uint64_t token, std::size_t index) {
    const std::shared_ptr<Promise> p = find(token);
    if (!p || !p->files) return base::Fail(base::Error("это обещание уже не в буфере обмена"));
    std::lock_guard lock(p->mu);
    auto path = p->files(index);
    if (!path) return base::Fail(path.error());
    if (path->empty()) return base::Fail(base::Error("выкачанного файла нет на месте"));
    return path;
}

}  // namespace clip
