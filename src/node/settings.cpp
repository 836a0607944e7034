/*
 * Keeps the settings in a JSON file with a copy in memory, and handles the password stored there
 * as a salt and a derived key. Get and Save go through ensure, which compares the file's stat with
 * the last one seen and rereads only after a change, so edits made outside are picked up. A file
 * that cannot be read or parsed marks the state broken, and Save then refuses to overwrite it. The
 * fields of SettingsFile are shared between threads under mu.
 */
#include "node/settings.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/json.h"
#include "base/log.h"
#include "base/readfile.h"
#include "base/text.h"
#include "desk/paths.h"
#include "proto/password.h"

namespace node {

namespace {

// Any failure of stat gives an empty result, not just a missing file. The time is joined into
// nanoseconds: 2 s and 5 ns become 2000000005.
std::optional<FileInfo> Stat(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileInfo{st.st_dev, st.st_ino, st.st_size,
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool Blank(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

}  // namespace

// Two absent files count as the same, so a file that stays missing is not looked for again. The
// inode catches a file replaced by another of equal size and time.
bool sameSettingsFile(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return a->dev == b->dev && a->ino == b->ino && a->size == b->size && a->mtimeNs == b->mtimeNs;
}

// Empty strings and a zero limit are left out, and DecodeSettings leaves an absent field at its
// default; only the name is always written.
std::string EncodeSettings(const Settings& s) {
    base::Json j;
    j["name"] = s.Name;
    if (!s.PasswordSalt.empty()) j["password_salt"] = s.PasswordSalt;
    if (!s.PasswordHash.empty()) j["password_hash"] = s.PasswordHash;
    if (!s.PrivateKey.empty()) j["private_key"] = s.PrivateKey;
    if (!s.Relay.empty()) j["relay"] = s.Relay;
    if (s.ClipImageMaxMB != 0) j["clip_image_max_mb"] = s.ClipImageMaxMB;
    if (!s.Lang.empty()) j["lang"] = s.Lang;
    return base::DumpJson(j, 2);
}

base::Result<Settings> DecodeSettings(std::string_view text) {
    // A UTF-8 byte order mark, which some editors put in front, would otherwise reach the JSON
    // parser.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Settings s;
    if (Blank(text)) return s;
    auto j = base::ParseJson(text);
    if (!j) return base::Fail(j.error());
    if (j->is_null()) return s;
    if (!j->is_object()) {
        return base::Fail(base::Error("json: cannot unmarshal non-object into settings"));
    }
    const base::JsonFields f(*j);
    // The list is built in full before the loop starts, so every field is tried and the first
    // error in this order is returned; the partly filled s is then dropped.
    for (auto r : {f.Str("name", s.Name), f.Str("password_salt", s.PasswordSalt),
                   f.Str("password_hash", s.PasswordHash), f.Str("private_key", s.PrivateKey),
                   f.Str("relay", s.Relay), f.Int("clip_image_max_mb", s.ClipImageMaxMB),
                   f.Str("lang", s.Lang)}) {
        if (!r) return base::Fail(r.error());
    }
    return s;
}

// Everything remembered about the previous path is dropped before the new file is loaded, so
// neither its settings nor its broken mark carries over.
void SettingsFile::Use(std::string p) {
    std::lock_guard lock(mu);
    path = std::move(p);
    read = false;
    cur = Settings{};
    seen.reset();
    broken.reset();
    ensure();
}

bool SettingsFile::Bound() {
    std::lock_guard lock(mu);
    return !path.empty();
}

Settings SettingsFile::Get() {
    std::lock_guard lock(mu);
    ensure();
    return cur;
}

// The caller holds mu. Failures are not returned: they end up in broken, and cur keeps its last
// good value.
void SettingsFile::ensure() {
    if (path.empty()) {
        read = true;
        return;
    }
    const std::optional<FileInfo> now = Stat(path);
    // read tells "not looked yet" from "looked, and there was no file", since seen is empty in
    // both cases. A broken file is also not parsed or logged again until it changes.
    if (read && sameSettingsFile(now, seen)) return;
    read = true;
    // Taken from the stat made before the read, so a write that lands in between still differs
    // from seen and is noticed next time.
    seen = now;
    broken.reset();
    auto data = base::ReadFile(path);
    if (!data) {
        // A missing file is not broken: cur stays, and Save may create the file.
        if (base::IsSys(data.error(), ENOENT)) return;
        brokenIs(data.error(), "не прочитался");
        return;
    }
    auto parsed = DecodeSettings(*data);
    if (!parsed) {
        brokenIs(parsed.error(), "не разобрался");
        return;
    }
    std::string_view body = *data;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (Blank(body)) return;  // blank counts as no settings: keep what we have
    cur = std::move(*parsed);
}

void SettingsFile::brokenIs(const base::Error& err, std::string_view what) {
    broken = err;
    base::Logf("Настройки %s %s: %v", path, what, err);
    base::LogLine("  Поверх не пишем — там пароль и постоянный ключ этого компьютера.");
    base::LogLine("  Почините файл или уберите его в сторону и запустите снова.");
}

// cur is set before anything is written, so the new settings hold in memory even when no path is
// bound or the write fails. The encoding and the write run outside the lock, on a copy of the
// path.
base::Status SettingsFile::Save(Settings s) {
    s.Name = base::TrimSpace(s.Name);
    std::string target;
    {
        std::lock_guard lock(mu);
        ensure();
        if (broken) {
            // Used in memory only, until the file changes and is read successfully.
            cur = s;
            return base::Fail(base::Errorf(
                "настройки %s не прочитались (%v): поверх не пишем, там пароль и ключ этого "
                "компьютера — почините файл или уберите его в сторону",
                path, *broken));
        }
        read = true;
        cur = s;
        target = path;
    }
    const std::string data = EncodeSettings(s);
    if (target.empty())
        return base::Fail(base::Error("файл настроек не задан: позовите node.UseSettings"));
    return desk::WriteSecret(target, data);
}

base::Status SettingsFile::ChangePassword(std::string_view password) {
    Settings s = Get();
    SetPassword(s, password);
    return Save(std::move(s));
}

bool SettingsFile::CheckPassword(std::string_view password) {
    const Settings s = Get();
    // No stored hash means no password is set, so whatever is offered passes. A hash or salt that
    // does not decode is refused below instead of being taken for "no password".
    if (s.PasswordHash.empty()) return true;
    const base::Bytes want = DecodeHash(s.PasswordHash);
    const base::Bytes salt = DecodeHash(s.PasswordSalt);
    if (want.empty() || salt.empty()) return false;
    return proto::EqualSecret(proto::PasswordKey(password, salt), want);
}

bool SettingsFile::PasswordBroken() {
    return PasswordBrokenIn(Get());
}

// Changes only the given settings; saving is up to the caller. An empty password removes the
// stored one. The salt is drawn anew on each call, so setting the same password twice gives
// different hashes.
void SetPassword(Settings& s, std::string_view password) {
    if (password.empty()) {
        s.PasswordSalt.clear();
        s.PasswordHash.clear();
        return;
    }
    base::Bytes salt(16);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        // Without randomness there is no safe salt; leave the password as it was.
        return;
    }
    s.PasswordSalt = base::Base64Encode(salt);
    s.PasswordHash = base::Base64Encode(proto::PasswordKey(password, salt));
}

// An empty answer means the password is accepted; otherwise it is the text to show. Length is
// counted in characters, so a Cyrillic letter, two bytes in UTF-8, counts once.
std::string CheckNewPassword(std::string_view password) {
    if (base::RuneCount(password) >= kMinPasswordRunes) return {};
    const int n = static_cast<int>(kMinPasswordRunes);
    return base::Format(
        "Пароль короче %d знаков не годится. Одного подключения хватает, чтобы унести проверку "
        "пароля с собой и перебирать его дома, без сети, — так что короткий подберут за вечер. "
        "Наберите %d знаков или больше: проще всего три-четыре несвязанных слова подряд.",
        n, n);
}

// Bad Base64 and empty text both give empty bytes, which the callers take as unusable.
base::Bytes DecodeHash(std::string_view text) {
    auto b = base::Base64Decode(text);
    return b ? std::move(*b) : base::Bytes{};
}

// True exactly when a hash is stored but it or its salt is unusable, the state in which
// CheckPassword refuses every password.
bool PasswordBrokenIn(const Settings& s) {
    if (s.PasswordHash.empty()) return false;
    return DecodeHash(s.PasswordHash).empty() || DecodeHash(s.PasswordSalt).empty();
}

std::string HostName() {
    char buf[256] = {};
    std::string name;
    // One byte less than the buffer is offered, so the last zero stays and a cut name is still
    // terminated.
    if (::gethostname(buf, sizeof buf - 1) == 0) name = buf;
    // The fallback names the kind of machine, as a host name would.
    if (name.empty()) return "Linux";
    // Drops the six characters of the suffix: "mybox.local" becomes "mybox".
    if (name.ends_with(".local")) name.resize(name.size() - 6);
    return name;
}

}  // namespace node
