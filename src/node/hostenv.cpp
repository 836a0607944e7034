#include "node/hostenv.h"

#include "base/text.h"

namespace node {

base::Status HostEnv::EnsureIdentity() {
    // Held while loading, so that two first callers cannot make two keys.
    std::lock_guard lock(mu_);
    if (identity_) return {};
    if (identityFailed_) return base::Fail(*identityFailed_);
    auto id = proto::LoadIdentity(Keys());
    if (!id) {
        identityFailed_ = base::Errorf("ключ компьютера не создался: %w", id.error());
        return base::Fail(*identityFailed_);
    }
    identity_ = std::make_shared<const proto::Identity>(std::move(*id));
    return {};
}

void HostEnv::SetIdentityForTests(std::shared_ptr<const proto::Identity> id) {
    std::lock_guard lock(mu_);
    identity_ = std::move(id);
    identityFailed_.reset();
}

std::shared_ptr<const proto::Identity> HostEnv::HostIdentity() const {
    std::lock_guard lock(mu_);
    return identity_;
}

proto::KeyStore HostEnv::Keys() {
    // Without a file nothing is stored: a fresh key for each context.
    if (!shared_->Settings.Bound()) return {};
    // Each function reads the settings anew, so a key stored by another
    // writer of the file is seen.
    return {
        .LoadKey = [this] { return shared_->Settings.Get().PrivateKey; },
        .SaveKey =
            [this](std::string_view key) {
                Settings s = shared_->Settings.Get();
                s.PrivateKey = std::string(key);
                return shared_->Settings.Save(std::move(s));
            },
    };
}

proto::Credentials HostEnv::Credentials() {
    // One look at the settings, so salt, key and their soundness agree.
    const Settings s = shared_->Settings.Get();
    proto::Credentials c;
    c.HostIdentity = HostIdentity();
    c.PasswordSalt = DecodeHash(s.PasswordSalt);
    c.StoredPasswordKey = DecodeHash(s.PasswordHash);
    c.PasswordBroken = PasswordBrokenIn(s);
    return c;
}

std::string HostEnv::DisplayName() {
    std::string name = base::TrimSpace(shared_->Settings.Get().Name);
    return name.empty() ? HostName() : name;
}

bool HostEnv::PasswordRequired() {
    return !shared_->Settings.Get().PasswordHash.empty();
}

bool HostEnv::PasswordBroken() {
    return shared_->Settings.PasswordBroken();
}

}  // namespace node
