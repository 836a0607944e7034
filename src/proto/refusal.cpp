#include "proto/refusal.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace proto {
namespace {

struct Row {
    std::initializer_list<std::string_view> texts;
    std::string_view code;
};

// Order matters: the first row whose text occurs wins, so "неверный пароль"
// in a longer message is found before anything it also contains.
const Row kLegacy[] = {
    {{"нужен пароль"}, "need-password"},
    {{"неверный пароль"}, "bad-password"},
    {{"не подтвердил пароль"}, "no-proof"},
    {{"отпечаток ключа не совпал"}, "wrong-peer"},
    {{"выдаёт себя за него"}, "impostor"},
    {{"приложение устарело", "устаревшее приложение"}, "old-client"},
    {{"испорчены настройки пароля", "пароль в настройках не читается"}, "password-broken"},
    {{"без пароля запрещено"}, "password-required"},
    {{"испорченный ключ", "испорченный постоянный ключ"}, "bad-key"},
    {{"не прочитан"}, "unreadable"},
};

const Row kLegacyRelay[] = {
    {{"не на связи"}, "peer-offline"},
    {{"не отвечает"}, "peer-silent"},
    {{"не открыл встречное"}, "no-tunnel"},
    {{"неудачных попыток пароля"}, "banned"},
    {{"слишком много запросов"}, "too-many"},
    {{"перегружен", "переполнен"}, "relay-full"},
    {{"свободных номеров"}, "no-numbers"},
    {{"неизвестная роль"}, "unknown-role"},
    {{"владение ключом не подтверждено"}, "no-key-proof"},
    {{"приложение устарело", "версия протокола"}, "old-client"},
    {{"испорченный ключ", "не соответствует ключу"}, "bad-key"},
    {{"не указан идентификатор", "слишком длинный запрос"}, "bad-request"},
};

template <std::size_t N>
Code Search(const Row (&rows)[N], std::string_view message) {
    for (const Row& row : rows) {
        for (std::string_view t : row.texts) {
            if (message.find(t) != std::string_view::npos) return Code(row.code);
        }
    }
    return {};
}

// Codes a host sends or may produce in a handshake reply.
constexpr std::array<std::string_view, 8> kHostCodes = {
    "bad-key",      "no-proof",      "old-client",      "unreadable",
    "bad-password", "need-password", "password-broken", "password-required",
};

constexpr std::array<std::string_view, 12> kRelayCodes = {
    "banned",     "bad-key",     "too-many",    "no-tunnel",    "no-numbers",   "old-client",
    "relay-full", "bad-request", "peer-silent", "no-key-proof", "peer-offline", "unknown-role",
};

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view code) {
    return std::find(set.begin(), set.end(), code) != set.end();
}

// Marks an error as a refusal, so that a refusal with an empty code (an
// unrecognised reason) is not second-guessed from its text.
constexpr base::ErrorTag kRefusalTag{"refusal"};

}  // namespace

base::Error Refuse(std::string_view code, const base::Error& err) {
    return base::Error(err.Message())
        .WithCode(std::string(code))
        .WithTag(kRefusalTag)
        .WithCause(err);
}

std::optional<base::Error> Refuse(std::string_view code, const std::optional<base::Error>& err) {
    if (!err) return std::nullopt;
    return Refuse(code, *err);
}

Code CodeOf(const base::Error& err) {
    for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
        if (e->Tag() == &kRefusalTag || !e->Code().empty()) return e->Code();
    }
    return legacyCode(err.Message());
}

Code legacyCode(std::string_view message) {
    return Search(kLegacy, message);
}

Code legacyRelayCode(std::string_view message) {
    return Search(kLegacyRelay, message);
}

Code codeFromWire(std::string_view code, std::string_view message) {
    if (OneOf(kHostCodes, code)) return Code(code);
    if (!code.empty()) return {};
    Code c = legacyCode(message);
    // Only the viewer can judge a host an impostor or the wrong computer.
    if (c == "impostor" || c == "wrong-peer") return {};
    return c;
}

Code CodeFromRelay(std::string_view code, std::string_view message) {
    if (OneOf(kRelayCodes, code)) return Code(code);
    if (!code.empty()) return {};
    return legacyRelayCode(message);
}

}  // namespace proto
