/*
 * Puts a replaceable X11Input behind the input interface. Each operation first calls current(),
 * which drops a lost input, perhaps opens another, and returns a shared pointer or null; the
 * operation then forwards the call or falls back to a neutral result. The mutex covers only that
 * choice, not the forwarded call.
 */
#include "host/reopeninput.h"

#include "base/log.h"

namespace host {

base::Result<std::unique_ptr<ReopeningInput>> ReopeningInput::Open(Options opts) {
    auto first = opts.Open();
    if (!first) return base::Fail(first.error());
    return std::unique_ptr<ReopeningInput>(new ReopeningInput(std::move(opts), std::move(*first)));
}

ReopeningInput::ReopeningInput(Options opts, std::unique_ptr<X11Input> first)
    : opts_(std::move(opts)), in_(std::move(first)) {}

std::shared_ptr<X11Input> ReopeningInput::current() {
    std::lock_guard l(mu_);
    if (in_ && in_->Lost()) {
        base::Logf("Ввод: X-сервер пропал, ввод ждёт его возвращения");
        // This drops only the member's reference; a call still running on the old input holds its
        // own.
        in_.reset();
    }
    if (in_) return in_;
    const auto now = std::chrono::steady_clock::now();
    // triedAt_ is empty until the first reopening, so the first attempt after a loss is made at
    // once.
    if (triedAt_ && now - *triedAt_ < opts_.ReopenEvery) return nullptr;
    // Set before opening, so failed attempts are also spaced by ReopenEvery.
    triedAt_ = now;
    auto opened = opts_.Open();
    if (!opened) return nullptr;
    base::Logf("Ввод: X-сервер снова на связи");
    in_ = std::move(*opened);
    return in_;
}

void ReopeningInput::Combo(const std::vector<std::string>& names) {
    if (auto in = current()) in->Combo(names);
}

node::Point ReopeningInput::CursorPos() {
    auto in = current();
    return in ? in->CursorPos() : node::Point{};
}

bool ReopeningInput::Delivered() {
    auto in = current();
    return in && in->Delivered();
}

bool ReopeningInput::KeyDown(std::string_view name) {
    auto in = current();
    // With no input, the result comes from KnownKey on the name alone; true then does not mean
    // that a key was pressed.
    return in ? in->KeyDown(name) : X11Input::KnownKey(name);
}

bool ReopeningInput::KeyUp(std::string_view name) {
    auto in = current();
    return in ? in->KeyUp(name) : X11Input::KnownKey(name);
}

bool ReopeningInput::KeyTap(std::string_view name) {
    auto in = current();
    return in ? in->KeyTap(name) : X11Input::KnownKey(name);
}

void ReopeningInput::MoveBy(int dx, int dy) {
    if (auto in = current()) in->MoveBy(dx, dy);
}

void ReopeningInput::MoveTo(int monitor, double fx, double fy) {
    if (auto in = current()) in->MoveTo(monitor, fx, fy);
}

void ReopeningInput::Press(node::Button b) {
    if (auto in = current()) in->Press(b);
}

void ReopeningInput::Release(node::Button b) {
    if (auto in = current()) in->Release(b);
}

void ReopeningInput::Scroll(int n) {
    if (auto in = current()) in->Scroll(n);
}

void ReopeningInput::Type(std::string_view text) {
    if (auto in = current()) in->Type(text);
}

}  // namespace host
