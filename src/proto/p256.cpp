#include "proto/p256.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "base/format.h"

namespace proto {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;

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

// The point the bytes stand for when they are a 65-byte uncompressed point
// on the curve other than infinity; null otherwise. P-256 has cofactor 1, so
// that is the whole check a peer's point needs.
PointPtr ParsePoint(const base::Bytes& point) {
    const EC_GROUP* group = SharedGroup();
    if (point.size() != 65 || point[0] != 0x04 || group == nullptr) return nullptr;
    PointPtr p(EC_POINT_new(group));
    const bool ok = p &&
                    EC_POINT_oct2point(group, p.get(), point.data(), point.size(), nullptr) == 1 &&
                    EC_POINT_is_on_curve(group, p.get(), nullptr) == 1 &&
                    EC_POINT_is_at_infinity(group, p.get()) == 0;
    ERR_clear_error();
    return ok ? std::move(p) : nullptr;
}

// The public point d·G, uncompressed; empty on failure.
base::Bytes PublicFor(const EC_GROUP* group, const BIGNUM* d) {
    PointPtr point(EC_POINT_new(group));
    base::Bytes pub(65);
    if (!point || !EC_POINT_mul(group, point.get(), d, nullptr, nullptr, nullptr) ||
        EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                           pub.size(), nullptr) != pub.size()) {
        ERR_clear_error();
        return {};
    }
    return pub;
}

}  // namespace

// The scalar is kept as a number and used with the curve's own arithmetic:
// going through EVP keys costs a parameter build and a key import per
// operation, more than the multiplication itself.
struct P256Key::Impl {
    BnPtr d;
};

base::Result<P256Key> P256Key::Generate() {
    const EC_GROUP* group = SharedGroup();
    BnPtr d(BN_new());
    if (group == nullptr || !d) return base::Fail(SslError("ключ P-256 не создался"));
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    do {
        if (!BN_priv_rand_range(d.get(), EC_GROUP_get0_order(group))) {
            return base::Fail(SslError("ключ P-256 не создался"));
        }
    } while (BN_is_zero(d.get()));
    P256Key k;
    k.pub_ = PublicFor(group, d.get());
    if (k.pub_.empty()) return base::Fail(base::Error("ключ P-256 не создался"));
    auto impl = std::make_shared<Impl>();
    impl->d = std::move(d);
    k.impl_ = std::move(impl);
    return k;
}

base::Result<P256Key> P256Key::FromScalar(const base::Bytes& scalar) {
    const base::Error invalid("неверный закрытый ключ P-256");
    if (scalar.size() != 32) return base::Fail(invalid);
    const EC_GROUP* group = SharedGroup();
    BnPtr d(BN_new());
    if (group == nullptr || !d ||
        BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr) {
        return base::Fail(SslError("ключ P-256"));
    }
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) {
        return base::Fail(invalid);
    }
    P256Key k;
    k.pub_ = PublicFor(group, d.get());
    if (k.pub_.empty()) return base::Fail(base::Error("ключ P-256"));
    auto impl = std::make_shared<Impl>();
    impl->d = std::move(d);
    k.impl_ = std::move(impl);
    return k;
}

base::Bytes P256Key::Scalar() const {
    base::Bytes out(32);
    if (!impl_ || BN_bn2binpad(impl_->d.get(), out.data(), static_cast<int>(out.size())) != 32) {
        return {};
    }
    return out;
}

bool ValidP256Point(const base::Bytes& point) {
    return ParsePoint(point) != nullptr;
}

base::Result<base::Bytes> P256Key::ECDH(const base::Bytes& peerPublic) const {
    if (!impl_) return base::Fail(base::Error("нет ключа P-256"));
    const EC_GROUP* group = SharedGroup();
    PointPtr peer = ParsePoint(peerPublic);
    if (!peer) return base::Fail(base::Error("чужой ключ не лежит на кривой P-256"));
    PointPtr shared(EC_POINT_new(group));
    BnPtr x(BN_new());
    base::Bytes secret(32);
    if (!shared || !x ||
        !EC_POINT_mul(group, shared.get(), nullptr, peer.get(), impl_->d.get(), nullptr) ||
        EC_POINT_is_at_infinity(group, shared.get()) != 0 ||
        !EC_POINT_get_affine_coordinates(group, shared.get(), x.get(), nullptr, nullptr) ||
        BN_bn2binpad(x.get(), secret.data(), static_cast<int>(secret.size())) != 32) {
        return base::Fail(SslError("ECDH"));
    }
    return secret;
}

}  // namespace proto
