#include "common/crypto_library.h"

#include "common/plugin_loader.h"

namespace kz::crypto {
namespace {

// A function of the given type that does nothing and returns a null pointer or 0: what every OpenSSL
// function here gives on failure.
template <class F>
struct Fail;
template <class R, class... A>
struct Fail<R (*)(A...)> {
    static R call(A...) noexcept { return R(); }
};

}  // namespace

std::expected<void, std::string> available() {
    auto table = plugin::load<Library>("crypto");
    if (!table) return std::unexpected(plugin::unavailable("Decryption", table.error()));
    return {};
}

const Library& lib() {
    static const Library failing{
#define KZ_CRYPTO_FAIL(name) &Fail<decltype(&::name)>::call,
        KZ_CRYPTO_FUNCTIONS(KZ_CRYPTO_FAIL)
#undef KZ_CRYPTO_FAIL
    };
    static const Library* const table = [] {
        auto loaded = plugin::load<Library>("crypto");
        return loaded ? *loaded : &failing;
    }();
    return *table;
}

}  // namespace kz::crypto
