/*
 * Checks how a refusal gets its short code and how the code is found again. A code attached to an
 * error is looked up through its wrappers; an error without one is judged by phrases in its
 * Russian text. Codes and texts that arrive from a host or from a relay pass through separate
 * filters, so each sender can only claim reasons that are its own to give.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "proto/refusal.h"

namespace {

TEST(Refusal, CodeOfUnderWrappers) {
    const base::Error refusal =
        proto::Refuse("wrong-peer", base::Error("это не тот компьютер: отпечаток ключа не совпал"));
    EXPECT_EQ(refusal.Message(),
              "это не тот компьютер: отпечаток ключа не совпал");  // the code is not in the text
    const base::Error twice =
        base::Errorf("подключение: %w", base::Errorf("рукопожатие: %w", refusal));
    // The lookup follows both %w wrappers down to the refusal.
    EXPECT_EQ(proto::CodeOf(twice), "wrong-peer");
    // A refusal's code wins over any text the message also contains.
    EXPECT_EQ(proto::CodeOf(proto::Refuse("bad-key", base::Error("неверный пароль"))), "bad-key");
    // No code is attached here, so the known phrase in the text decides.
    EXPECT_EQ(proto::CodeOf(base::Error("неверный пароль")), "bad-password");
    // %v copies the text but does not link the error, so the attached code is lost and the phrase
    // has to supply it.
    EXPECT_EQ(proto::CodeOf(base::Errorf("x: %v", refusal)), "wrong-peer");  // by its text
    EXPECT_EQ(proto::CodeOf(base::Error("что-то другое")), "");
    // A refusal whose reason was not recognised keeps its empty code, whatever its text.
    EXPECT_EQ(
        proto::CodeOf(base::Errorf("x: %w", proto::Refuse("", base::Error("неверный пароль")))),
        "");
    EXPECT_EQ(proto::CodeOf(std::optional<base::Error>()), "");
    // Refusing with no error gives no error, so a result can be passed through without a success
    // turning into a refusal.
    EXPECT_FALSE(proto::Refuse("bad-key", std::optional<base::Error>()));
}

// A phrase may sit inside a longer message, as with the text that ends in ": EOF". The strings are
// matched byte for byte, so rewording one breaks its code.
TEST(Refusal, LegacyTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"на том компьютере нужен пароль", "need-password"},
        {"неверный пароль или подставной сервер", "bad-password"},
        {"клиент не подтвердил пароль: EOF", "no-proof"},
        {"это не тот компьютер: отпечаток ключа не совпал", "wrong-peer"},
        {"кто-то выдаёт себя за него", "impostor"},
        {"у вас устаревшее приложение", "old-client"},
        {"приложение устарело", "old-client"},
        {"пароль в настройках не читается", "password-broken"},
        {"через посредника без пароля запрещено", "password-required"},
        {"испорченный постоянный ключ", "bad-key"},
        {"привет не прочитан", "unreadable"},
        {"Нужен пароль", ""},  // exact bytes, case-sensitive
        {"", ""},
    };
    for (const auto& [msg, want] : cases)
        EXPECT_EQ(proto::legacyCode(msg), want) << msg;
}

// A code the host may send is kept even when the text says something unrelated. Verdicts about the
// host's own identity are dropped whether they come as a code or as a phrase, although legacyCode
// does recognise those phrases in a local error.
TEST(Refusal, FromWire) {
    struct Case {
        const char* code;
        const char* msg;
        const char* want;
    };
    const Case cases[] = {
        {"bad-password", "", "bad-password"},
        {"password-required", "что угодно", "password-required"},
        {"wrong-peer", "", ""},  // only the viewer judges that
        {"impostor", "", ""},
        {"banned", "", ""},  // a relay code from a host means nothing
        {"", "это не тот компьютер: отпечаток ключа не совпал", ""},
        {"", "кто-то выдаёт себя за него", ""},
        {"", "неверный пароль", "bad-password"},
        {"", "приложение устарело", "old-client"},
        {"", "просто ошибка", ""},
    };
    // With an empty message, the streamed code tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(proto::codeFromWire(c.code, c.msg), c.want) << c.code << c.msg;
}

// The relay has its own vocabulary, and several texts can share a code: full and overloaded are
// both relay-full. What only a host can say, such as a wrong password or a missing proof, gives an
// empty code when it comes from the relay.
TEST(Refusal, FromRelay) {
    struct Case {
        const char* code;
        const char* msg;
        const char* want;
    };
    const Case cases[] = {
        {"peer-offline", "", "peer-offline"},
        {"no-proof", "", ""},
        {"", "посредник переполнен", "relay-full"},
        {"", "посредник перегружен", "relay-full"},
        {"", "компьютер не на связи", "peer-offline"},
        {"", "компьютер не отвечает", "peer-silent"},
        {"", "компьютер не открыл встречное соединение", "no-tunnel"},
        {"", "слишком много неудачных попыток пароля", "banned"},
        {"", "слишком много запросов", "too-many"},
        {"", "нет свободных номеров", "no-numbers"},
        {"", "неизвестная роль", "unknown-role"},
        {"", "владение ключом не подтверждено", "no-key-proof"},
        {"", "другая версия протокола", "old-client"},
        {"", "подпись не соответствует ключу", "bad-key"},
        {"", "не указан идентификатор", "bad-request"},
        {"", "слишком длинный запрос", "bad-request"},
        {"", "неверный пароль", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proto::CodeFromRelay(c.code, c.msg), c.want) << c.msg;
}

}  // namespace
