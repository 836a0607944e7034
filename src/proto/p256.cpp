#include "proto/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "base/format.h"

namespace proto {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

constexpr char kGroup[] = "prime256v1";

base::Error SslError(std::string_view what) {
    const unsigned long e = ERR_get_error();
    char buf[256] = "неизвестная ошибка";
    if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return base::Errorf("%s: %s", std::string(what), std::string(buf));
}

GroupPtr Group() {
    return GroupPtr(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
}

// The curve, built once: every handshake checks two or three points, and
// building the group costs more than the check. Only read after it is made,
// which OpenSSL allows from any number of threads. Null if it could not be
// built (every check then fails).
const EC_GROUP* SharedGroup() {
    static const GroupPtr group = Group();
    return group.get();
}

// Builds an EVP key from a public point and, when given, the private scalar.
base::Result<PkeyPtr> FromData(const base::Bytes& pub, const BIGNUM* priv) {
    BldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                          pub.size()) ||
        (priv != nullptr && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv))) {
        return base::Fail(SslError("ключ P-256"));
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0) {
        return base::Fail(SslError("ключ P-256"));
    }
    return PkeyPtr(raw);
}

base::Bytes PublicOf(EVP_PKEY* key) {
    base::Bytes pub(65);
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(),
                                        &len) <= 0) {
        return {};
    }
    pub.resize(len);
    return pub;
}

}  // namespace

struct P256Key::Impl {
    PkeyPtr key;
};

base::Result<P256Key> P256Key::Generate() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroup);
    if (raw == nullptr) return base::Fail(SslError("ключ P-256 не создался"));
    P256Key k;
    auto impl = std::make_shared<Impl>();
    impl->key.reset(raw);
    k.pub_ = PublicOf(raw);
    if (k.pub_.size() != 65) return base::Fail(base::Error("ключ P-256 не создался"));
    k.impl_ = std::move(impl);
    return k;
}

base::Result<P256Key> P256Key::FromScalar(const base::Bytes& scalar) {
    const base::Error invalid("неверный закрытый ключ P-256");
    if (scalar.size() != 32) return base::Fail(invalid);
    GroupPtr group = Group();
    BnPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    if (!group || !d) return base::Fail(SslError("ключ P-256"));
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0) return base::Fail(invalid);
    PointPtr point(EC_POINT_new(group.get()));
    if (!point || !EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr)) {
        return base::Fail(SslError("ключ P-256"));
    }
    base::Bytes pub(65);
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                           pub.size(), nullptr) != 65) {
        return base::Fail(SslError("ключ P-256"));
    }
    auto key = FromData(pub, d.get());
    if (!key) return base::Fail(key.error());
    P256Key k;
    auto impl = std::make_shared<Impl>();
    impl->key = std::move(*key);
    k.impl_ = std::move(impl);
    k.pub_ = std::move(pub);
    return k;
}

base::Bytes P256Key::Scalar() const {
    BIGNUM* raw = nullptr;
    if (!impl_ || EVP_PKEY_get_bn_param(impl_->key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) <= 0) {
        return {};
    }
    BnPtr d(raw);
    base::Bytes out(32);
    if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != 32) return {};
    return out;
}

bool ValidP256Point(const base::Bytes& point) {
    if (point.size() != 65 || point[0] != 0x04) return false;
    const EC_GROUP* group = SharedGroup();
    if (group == nullptr) return false;
    PointPtr p(EC_POINT_new(group));
    if (!p) return false;
    const bool ok = EC_POINT_oct2point(group, p.get(), point.data(), point.size(), nullptr) == 1 &&
                    EC_POINT_is_on_curve(group, p.get(), nullptr) == 1 &&
                    EC_POINT_is_at_infinity(group, p.get()) == 0;
    ERR_clear_error();
    return ok;
}

base::Result<base::Bytes> P256Key::ECDH(const base::Bytes& peerPublic) const {
    if (!impl_) return base::Fail(base::Error("нет ключа P-256"));
    if (!ValidP256Point(peerPublic)) {
        return base::Fail(base::Error("чужой ключ не лежит на кривой P-256"));
    }
    auto peer = FromData(peerPublic, nullptr);
    if (!peer) return base::Fail(peer.error());
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr));
    std::size_t len = 0;
    // The point was checked above. P-256 has cofactor 1, so a point on the
    // curve other than infinity is in the prime-order group, and OpenSSL's
    // own re-check (a full multiplication by the order) would add nothing.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer->get(), 0) <= 0 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0) {
        return base::Fail(SslError("ECDH"));
    }
    base::Bytes secret(len);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) <= 0) return base::Fail(SslError("ECDH"));
    secret.resize(len);
    return secret;
}

}  // namespace proto
