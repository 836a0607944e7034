#include "app/init.h"

#include <mutex>
#include <optional>

#include "base/format.h"
#include "desk/paths.h"
#include "node/settings.h"
#include "proto/hooks.h"
#include "proto/identity.h"

namespace app {

void initState() {
    node::UseSettings(desk::SettingsPath());
    // Each hook reads the settings anew, so a key or password changed by the
    // settings window is seen by the next connection.
    proto::LoadKey = [] { return node::SharedSettings.Get().PrivateKey; };
    proto::SaveKey = [](std::string_view key) {
        node::Settings s = node::SharedSettings.Get();
        s.PrivateKey = std::string(key);
        return node::SharedSettings.Save(std::move(s));
    };
    proto::PasswordSalt = [] { return node::DecodeHash(node::SharedSettings.Get().PasswordSalt); };
    proto::StoredPasswordKey = [] {
        return node::DecodeHash(node::SharedSettings.Get().PasswordHash);
    };
    proto::PasswordBroken = [] { return node::PasswordBroken(); };
}

base::Status ensureIdentity() {
    static std::once_flag once;
    static std::optional<base::Error> failure;
    std::call_once(once, [] {
        if (proto::HostIdentity) return;
        auto id = proto::LoadIdentity();
        if (!id) {
            failure = base::Errorf("ключ компьютера не создался: %w", id.error());
            return;
        }
        proto::HostIdentity = std::make_shared<const proto::Identity>(std::move(*id));
    });
    if (failure) return base::Fail(*failure);
    return {};
}

}  // namespace app
