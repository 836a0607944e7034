/*
 * Runs both ends of the handshake: Serve for the host and Dial for the viewer, each called under a
 * DeadlineScope. Both ends build one secret in the same order: the two ephemeral keys, the host's
 * permanent key with the viewer's ephemeral one, then the password key if there is one. They
 * derive the session keys from it and the transcript, so matching proofs show that both had the
 * same inputs. The host proves itself first, and the viewer sends its proof only after checking
 * the host's. A change to the order or content on one side must be made on the other.
 */
#include "proto/handshake.h"

#include <optional>

#include "base/format.h"
#include "proto/hello.h"
#include "proto/identity.h"
#include "proto/kdf.h"
#include "proto/keyschedule.h"
#include "proto/msgreader.h"
#include "proto/p256.h"
#include "proto/password.h"
#include "proto/refusal.h"

namespace proto {
namespace {

constexpr std::size_t kNonceBytes = 16;

// Sets the deadline for the whole exchange and clears it on every way out.
class DeadlineScope {
  public:
    DeadlineScope(base::Conn& conn, std::chrono::nanoseconds timeout) : conn_(conn) {
        conn_.SetDeadline(base::After(timeout));
    }
    ~DeadlineScope() { conn_.SetDeadline(base::kNoDeadline); }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

  private:
    base::Conn& conn_;
};

base::Status Send(base::Conn& conn, const base::Json& msg) {
    return base::WriteText(conn, Line(msg));
}

// The host's refusal reply: "v" 1, no keys, "pw" false, the text and code.
// Best effort: the refusal stands whether or not the reply got out.
void SendRefusal(base::Conn& conn, const std::string& text, std::string_view code) {
    serverHello reply;
    reply.V = kProtocolVersion;
    reply.Error = text;
    reply.Code = std::string(code);
    (void)Send(conn, ToJson(reply));
}

base::Error Refused(std::string_view code, std::string message) {
    return Refuse(code, base::Error(std::move(message)));
}

void Append(base::Bytes& out, const base::Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}

// Admits a viewer only after its proof matches the one computed here. The stream gets an empty
// peer ID, as the viewer presents no permanent key.
base::Result<std::unique_ptr<SecureConn>> Serve(base::Conn& conn, bool relayed,
                                                const Credentials& creds) {
    const std::shared_ptr<const Identity>& identity = creds.HostIdentity;
    if (!identity) return base::Fail("ключ компьютера не загружен");

    MessageReader reader(conn);
    // The lambda joins reading and parsing, so that either failure becomes the same "unreadable"
    // refusal.
    auto hello = [&]() -> base::Result<clientHello> {
        auto msg = reader.Next();
        if (!msg) return base::Fail(msg.error());
        return parseClientHello(*msg);
    }();
    if (!hello) {
        return base::Fail(
            Refuse("unreadable", base::Errorf("приветствие не прочитано: %w", hello.error())));
    }

    // Checked before the other fields, so that a viewer with another protocol version gets a text
    // it can show and not a complaint about its key.
    if (hello->V != kProtocolVersion) {
        SendRefusal(conn,
                    base::Format("приложение устарело: обновите его. Компьютер работает по "
                                 "протоколу %d, приложение — по %d",
                                 kProtocolVersion, hello->V),
                    "old-client");
        return base::Fail(
            Refused("old-client", base::Format("устаревшее приложение: протокол %d вместо %d",
                                               hello->V, kProtocolVersion)));
    }
    // Must come before the stored key is looked at: an empty key there means "no password" and
    // would let viewers in without one.
    if (creds.PasswordBroken) {
        SendRefusal(conn, "на компьютере испорчены настройки пароля: задайте пароль заново",
                    "password-broken");
        return base::Fail(
            Refused("password-broken", "пароль в настройках не читается: не пускаем никого"));
    }
    if (!ValidP256Point(hello->Eph)) {
        return base::Fail(Refused("bad-key", "испорченный ключ клиента"));
    }

    auto eph = P256Key::Generate();
    if (!eph) return base::Fail(eph.error());
    base::Bytes salt = creds.PasswordSalt;
    if (salt.empty()) salt.assign(16, 0);
    auto ns = RandomBytes(kNonceBytes);
    if (!ns) return base::Fail(ns.error());

    serverHello reply;
    reply.V = kProtocolVersion;
    reply.Eph = eph->Public();
    reply.ID = identity->Pub;
    reply.Ns = std::move(*ns);
    reply.Salt = std::move(salt);
    reply.Pw = !creds.StoredPasswordKey.empty();

    // Dial reaches the same two values from the other halves: its ephemeral key with reply.Eph,
    // then with reply.ID. The second needs the host's permanent private key on this side, which is
    // what proves the host's identity.
    auto ee = eph->ECDH(hello->Eph);
    if (!ee) return base::Fail(ee.error());
    auto se = identity->Priv.ECDH(hello->Eph);
    if (!se) return base::Fail(se.error());
    base::Bytes secret = std::move(*ee);
    Append(secret, *se);

    const base::Bytes& stored = creds.StoredPasswordKey;
    // The password key goes into the secret itself, so a different password gives different keys
    // and the proofs do not match.
    if (!stored.empty()) {
        Append(secret, stored);
    } else if (relayed) {
        const std::string text = "подключение через посредника без пароля запрещено";
        SendRefusal(conn, text, "password-required");
        return base::Fail(Refused("password-required", text));
    }

    // Proof is still empty here, while Dial passes the reply with it filled in. The transcript
    // therefore must not depend on Proof, or the two sides would derive different keys. The other
    // fields must be final by now.
    auto keys = deriveKeys(secret, transcriptOf(*hello, reply));
    if (!keys) return base::Fail(keys.error());
    auto proof = hostProof(*keys);
    if (!proof) return base::Fail(proof.error());
    reply.Proof = std::move(*proof);
    if (auto w = Send(conn, ToJson(reply)); !w) return base::Fail(w.error());

    auto auth = [&]() -> base::Result<clientAuth> {
        auto msg = reader.Next();
        if (!msg) return base::Fail(msg.error());
        return parseClientAuth(*msg);
    }();
    // A viewer that rejects the host's proof leaves without sending its own, so a mistyped
    // password usually shows up here and not as "bad-password".
    if (!auth) {
        return base::Fail(
            Refuse("no-proof", base::Errorf("клиент не подтвердил пароль: %w", auth.error())));
    }
    auto want = viewerProof(*keys);
    if (!want) return base::Fail(want.error());
    if (!EqualSecret(auth->Proof, *want)) {
        return base::Fail(Refused("bad-password", "неверный пароль"));
    }

    // The host's sending key goes first and its receiving key second; Dial passes the same pairs
    // the other way round.
    return SecureConn::Create(
        conn, afterHandshake(reader), {keys->HostToViewer, keys->HostToViewerSalt},
        {keys->ViewerToHost, keys->ViewerToHostSalt}, std::move(keys->Export), std::string());
}

// Checks everything the host claims before sending the viewer's proof. memory only saves
// computation: its remembered host key is a guess that the reply has to confirm.
base::Result<std::unique_ptr<SecureConn>> Dial(base::Conn& conn, std::string_view expectedID,
                                               std::string_view password, bool viaRelay,
                                               KeyMemory* memory) {
    auto eph = P256Key::Generate();
    if (!eph) return base::Fail(eph.error());
    auto nc = RandomBytes(kNonceBytes);
    if (!nc) return base::Fail(nc.error());
    clientHello hello{kProtocolVersion, eph->Public(), std::move(*nc)};
    if (auto w = Send(conn, ToJson(hello)); !w) return base::Fail(w.error());
    // Remembered keys are filed under the expected device ID, or under the remote address when any
    // host is accepted.
    const std::string hintAt = expectedID.empty() ? conn.RemoteAddr() : std::string(expectedID);
    const base::Bytes likelyKey = memory ? memory->HostKey(hintAt) : base::Bytes();
    std::optional<base::Result<base::Bytes>> early;
    // Done after the hello is sent, so that the computation overlaps the wait for the reply. A
    // failure here is not fatal, as the exchange is computed again below.
    if (!likelyKey.empty()) early = eph->ECDH(likelyKey);

    MessageReader reader(conn);
    auto reply = [&]() -> base::Result<serverHello> {
        auto msg = reader.Next();
        if (!msg) return base::Fail(msg.error());
        return parseServerHello(*msg);
    }();
    if (!reply) {
        return base::Fail(
            Refuse("unreadable", base::Errorf("ответ не прочитан: %w", reply.error())));
    }
    // Looked at before the keys, because a refusal carries none and would otherwise be reported as
    // a bad key.
    if (!reply->Error.empty()) {
        return base::Fail(Refused(codeFromWire(reply->Code, reply->Error), reply->Error));
    }
    // Serve refuses relayed connections when it has no password, so a genuine host never sends
    // such a reply through the relay.
    if (viaRelay && !reply->Pw) {
        return base::Fail(Refused("impostor",
                                  "этот компьютер обязан просить пароль (он подключён к "
                                  "посреднику), а не просит: похоже, кто-то выдаёт себя за него"));
    }
    // The ID is derived from the key in the reply, and the proof below shows that the host holds
    // that key's private half.
    const std::string peerID = DeviceIDFromPub(reply->ID);
    if (!expectedID.empty() && expectedID != peerID) {
        return base::Fail(Refused("wrong-peer", "это не тот компьютер: отпечаток ключа не совпал"));
    }
    if (!ValidP256Point(reply->Eph)) {
        return base::Fail(Refused("bad-key", "испорченный ключ сервера"));
    }
    if (!ValidP256Point(reply->ID)) {
        return base::Fail(Refused("bad-key", "испорченный постоянный ключ сервера"));
    }

    auto ee = eph->ECDH(reply->Eph);
    if (!ee) return base::Fail(ee.error());
    // The early result counts only if it succeeded and the host sent exactly the remembered key;
    // after a key change it is computed afresh.
    auto es = early && *early && reply->ID == likelyKey ? std::move(*early) : eph->ECDH(reply->ID);
    if (!es) return base::Fail(es.error());
    base::Bytes secret = std::move(*ee);
    Append(secret, *es);
    if (reply->Pw) {
        // A separate code lets the caller tell a missing password from a wrong one.
        if (password.empty()) return base::Fail(Refused("need-password", "нужен пароль"));
        Append(secret, memory ? memory->PasswordKey(password, reply->Salt)
                              : PasswordKey(password, reply->Salt));
    }

    auto keys = deriveKeys(secret, transcriptOf(hello, *reply));
    if (!keys) return base::Fail(keys.error());
    auto want = hostProof(*keys);
    if (!want) return base::Fail(want.error());
    // A wrong password and a host without the private key both lead to a different secret, so the
    // message has to name both.
    if (!EqualSecret(reply->Proof, *want)) {
        return base::Fail(Refused("bad-password", "неверный пароль или подставной сервер"));
    }
    // Stored only after the proof, so that an unproven key is never remembered.
    if (memory) memory->PutHostKey(hintAt, reply->ID);
    auto proof = viewerProof(*keys);
    if (!proof) return base::Fail(proof.error());
    if (auto w = Send(conn, ToJson(clientAuth{std::move(*proof)})); !w) {
        return base::Fail(w.error());
    }

    return SecureConn::Create(
        conn, afterHandshake(reader), {keys->ViewerToHost, keys->ViewerToHostSalt},
        {keys->HostToViewer, keys->HostToViewerSalt}, std::move(keys->Export), peerID);
}

}  // namespace

base::Result<std::unique_ptr<SecureConn>> ServerHandshake(base::Conn& conn, bool relayed,
                                                          const Credentials& creds,
                                                          std::chrono::nanoseconds timeout) {
    // A named local, so the deadline holds until Serve has returned; a temporary would clear it at
    // once.
    DeadlineScope deadline(conn, timeout);
    return Serve(conn, relayed, creds);
}

base::Result<std::unique_ptr<SecureConn>> ClientHandshakeVia(
    base::Conn& conn, std::string_view expectedID, std::string_view password, bool viaRelay,
    std::chrono::nanoseconds timeout, KeyMemory* memory) {
    DeadlineScope deadline(conn, timeout);
    return Dial(conn, expectedID, password, viaRelay, memory);
}

}  // namespace proto
