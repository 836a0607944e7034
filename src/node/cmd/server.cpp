/*
 * Runs each viewer connection as a Session: one thread reads and executes command lines while
 * helper threads watch the host's state and the clipboard. What these send goes through encode and
 * write, with wmu keeping lines whole. Commands keeps running sessions in live so that a power
 * event can reach them. A session ends in a fixed order: stop the watchers, leave live, release
 * held input, close the connection, join the helpers, detach.
 */
#include "node/cmd/server.h"

#include <openssl/evp.h>

#include <exception>

#include "base/log.h"

namespace node {
namespace {

// The SHA-256 of a refusal key: a name of megabytes is remembered in 32 bytes.
std::string keyDigest(std::string_view key) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_Digest(key.data(), key.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        // Without a digest the key itself stands in.
        return std::string("=").append(key);
    }
    return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

Commands::Commands(HostEnv& env)
    : Env(env),
      svc(env, {.Name = "Пульт",
                .Session = [this](base::Conn& conn, bool) { return session(conn); },
                .Tune = {},
                .HandshakeLimit = {}}) {}

base::Status Commands::session(base::Conn& conn) {
    const std::string peer = conn.RemoteAddr();
    base::Logf("Подключился клиент: %s", peer);
    if (Display) Display->Wake();
    // Run calls shared_from_this and weak_from_this, which work only for an object that a
    // shared_ptr already owns.
    auto st = std::make_shared<Session>(*this, conn)->Run();
    base::Logf("Клиент отключился: %s", peer);
    return st;
}

void Commands::Stop() {
    svc.Stop();
    tasks.Wait();
}

int Commands::AnnouncePower(std::string_view word, std::string_view source, bool hangUp) {
    const bool changed = power.Note(word, source, Now());
    if (!changed && !hangUp) return 0;
    std::vector<std::shared_ptr<PowerTarget>> targets;
    {
        std::lock_guard lock(liveMu);
        // The copies keep the sessions alive while they are told, and liveMu is released first, so
        // an ending session can leave live without waiting for the sending.
        targets.assign(live.begin(), live.end());
    }
    const int n = AnnounceTo(targets, PowerMsg(word, source), changed, hangUp, Times.Announce,
                             Times.AnnounceSlack, &tasks);
    if (changed) {
        base::Logf("Питание: сказали %d из %d пультов: %s (%s)", n, targets.size(), word, source);
    }
    return n;
}

Session::Session(Commands& s, base::Conn& c) : srv(s), conn(c) {}

ClipSide* Session::clipSide() {
    // clipMade, not clip, records that the maker was asked, so a null result is not retried.
    // Nothing locks here: the first call must precede the helpers, which also come through
    // pushState.
    if (!clipMade) {
        clipMade = true;
        if (srv.Clip) clip = srv.Clip(weak_from_this());
    }
    return clip.get();
}

base::Status Session::Run() {
    {
        std::lock_guard lock(srv.liveMu);
        srv.live.insert(shared_from_this());
    }
    ClipSide* const side = clipSide();
    helpers.Go([this] { helper([this] { watch(done); }); });

    // A fault (an exception from a back-end) ends the session like a failed
    // read, after the same clean-up; the service's guard reports it.
    std::exception_ptr fault;
    base::Status result;
    try {
        // This session is already in live, and AnnouncePower notes a word before it copies live.
        // An event arriving now is therefore found here, through live, or both ways; reading the
        // notice before joining live would leave a gap.
        if (auto notice = srv.power.Current(srv.Now())) Push(*notice);
        if (side) helpers.Go([this, side] { helper([this, side] { side->Watch(done); }); });
        result = readLines();
    } catch (...) {
        fault = std::current_exception();
    }

    done.Raise();
    {
        std::lock_guard lock(srv.liveMu);
        srv.live.erase(shared_from_this());
    }
    gone.Raise();
    if (clip) clip->Ended();
    try {
        ReleaseHeld();
    } catch (...) {
        if (!fault) fault = std::current_exception();
    }
    // A helper may be blocked writing to a viewer that stopped reading; the
    // stream is over, so closing it lets the helper go.
    conn.Close();
    helpers.Wait();
    // detach takes wmu, which a writer stuck on a slow viewer holds until the Close above frees
    // it. From here on, an announcement that still holds this session no longer touches conn.
    detach();
    if (fault) std::rethrow_exception(fault);
    return result;
}

base::Status Session::readLines() {
    base::LineReader lines(conn, CmdLines());
    conn.SetReadDeadline(base::After(srv.Times.Read));
    for (;;) {
        auto line = lines.Next();
        if (!line) {
            if (base::Is(line.error(), base::kEOF)) return {};
            return base::Fail(line.error());
        }
        // Empty and undecodable lines renew the limit too: with the default 60 s, a blank line at
        // second 50 moves the end to second 110.
        conn.SetReadDeadline(base::After(srv.Times.Read));
        if (line->empty()) continue;
        auto c = DecodeCmd(*line);
        if (!c) continue;
        Do(*c);
    }
}

void Session::helper(const std::function<void()>& fn) {
    auto st = Guard(srv.svc.Name(), [&] {
        fn();
        return base::Status{};
    });
    // Closing the connection makes the reader's next read fail, which takes Run into its clean-up.
    if (!st) conn.Close();
}

void Session::detach() {
    // The flag is set under both locks, so holding either one is enough to read it: write has wmu,
    // HangUp has lifeMu.
    std::scoped_lock lock(lifeMu, wmu);
    detached = true;
}

void Session::HangUp() {
    // An announcement may reach a session that has just ended; its
    // connection may be gone by then.
    std::lock_guard lock(lifeMu);
    if (!detached) conn.Close();
}

std::string Session::encode(StateMsg m) {
    // The delivery check may probe for some tens of milliseconds, so it
    // runs before the write lock is taken.
    if (srv.Input) m.Blocked = !srv.Input->Delivered();
    return EncodeStateMsg(m);
}

base::Status Session::write(const std::string& line, base::Deadline deadline) {
    // The caller must hold wmu, which covers detached, the write deadline and the bytes of the
    // line.
    if (detached) return base::Fail(base::Error("соединение закрыто").WithTag(base::kClosed));
    conn.SetWriteDeadline(deadline);
    auto st = conn.Write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    // A failed write may have sent part of a line, and anything after it would run into that
    // fragment.
    if (!st) conn.Close();
    return st;
}

void Session::Push(StateMsg m) {
    const std::string line = encode(std::move(m));
    std::lock_guard lock(wmu);
    // The time starts once wmu is held, so waiting behind another writer costs this line nothing.
    // By default, a line of 65536 bytes gets 15 + 2 = 17 s.
    const auto wait = LineWriteWait(line.size(), srv.Times.Write, srv.Times.WritePer32K);
    (void)write(line, base::After(wait));
}

base::Status Session::PushBy(const StateMsg& m, base::Deadline deadline) {
    const std::string line = encode(m);
    // Unlike in Push, one deadline covers both the wait for the lock and the write. Giving up here
    // leaves the connection open, as no byte was sent.
    if (!wmu.try_lock_until(deadline)) {
        return base::Fail(base::Error("the connection was busy until the deadline"));
    }
    std::lock_guard lock(wmu, std::adopt_lock);
    return write(line, deadline);
}

void Session::refuse(std::string_view text) {
    refuse(text, text);
}

void Session::refuse(std::string_view text, std::string_view logged) {
    base::Logf("Пульт: %s", logged);
    StateMsg m;
    m.T = "error";
    m.Error = text;
    Push(std::move(m));
}

void Session::refuseOnce(std::string_view key, std::string_view text) {
    refuseOnce(key, text, text);
}

void Session::refuseOnce(std::string_view key, std::string_view text, std::string_view logged) {
    const std::string digest = keyDigest(key);
    bool fresh = false;
    {
        std::lock_guard lock(mu);
        // Known names are checked before the limit, so they stay silent even when the set is full.
        // With 256 digests stored, a 257th name leaves fresh false and is answered every time.
        if (refused.contains(digest)) return;
        if (refused.size() < kRefusedNamesMax) fresh = refused.insert(digest).second;
    }
    if (fresh) {
        refuse(text, logged);
        return;
    }
    // A viewer that keeps sending new names is answered, but neither the
    // set nor the log grows for it any more.
    StateMsg m;
    m.T = "error";
    m.Error = text;
    Push(std::move(m));
}

Session::Snapshot Session::stateNow() {
    Snapshot s;
    if (srv.Mixer) {
        const node::Volume v = srv.Mixer->Level();
        s.level = v.Level;
        s.muted = v.Muted;
        s.answered = v.Ok;
    }
    if (srv.Input) s.blocked = !srv.Input->Delivered();
    return s;
}

void Session::pushState() {
    pushState(stateNow());
}

void Session::pushState(const Snapshot& s) {
    StateMsg m;
    m.T = "state";
    m.V = s.level;
    m.M = s.muted;
    m.Name = srv.Env.DisplayName();
    m.Num = srv.Env.MyNumber();
    const ClipSide* const side = clipSide();
    m.ClipIn = side && side->FilesIn();
    Push(std::move(m));
}

void Session::watch(const base::Done& stop) {
    Snapshot prev = stateNow();
    pushState(prev);
    while (!stop.WaitFor(srv.Times.StatePoll)) {
        Snapshot cur = stateNow();
        // Only a changed Snapshot causes a push; a new display name, number or ClipIn alone waits
        // for the next one.
        if (cur != prev) pushState(cur);
        prev = cur;
    }
}

}  // namespace node
