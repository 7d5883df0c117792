#pragma once
// libbz2 lives in kz_bzip2.so, loaded at the first BZip2 stream (TAR and 7z archives), so that starting
// the viewer maps it only when such an archive is opened (common/plugin_loader.h).

#include <bzlib.h>

#include <expected>
#include <string>

namespace kz::bzip2 {

struct Library {
    decltype(&BZ2_bzDecompressInit) decompress_init;
    decltype(&BZ2_bzDecompress) decompress;
    decltype(&BZ2_bzDecompressEnd) decompress_end;
};

// libbz2's functions, loading the plugin at the first call. Error: "BZip2 support is not available:
// {the loader's words}".
[[nodiscard]] std::expected<const Library*, std::string> library();

}  // namespace kz::bzip2
