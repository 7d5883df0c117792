// kz_bzip2.so: libbz2's decoder.
#include "common/bzip2_library.h"
#include "common/plugin_loader.h"

// Order follows Library's members; swapping the last two would still compile.
KZ_PLUGIN_TABLE {
    static const kz::bzip2::Library table{&BZ2_bzDecompressInit, &BZ2_bzDecompress, &BZ2_bzDecompressEnd};
    return &table;
}
