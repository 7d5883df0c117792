// kz_crypto.so: the OpenSSL functions that decrypt archives.
#include "common/crypto_library.h"
#include "common/plugin_loader.h"

KZ_PLUGIN_TABLE {
    static const kz::crypto::Library table{
#define KZ_CRYPTO_ADDRESS(name) &::name,
        KZ_CRYPTO_FUNCTIONS(KZ_CRYPTO_ADDRESS)
#undef KZ_CRYPTO_ADDRESS
    };
    return &table;
}
