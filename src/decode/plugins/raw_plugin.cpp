// kz_raw.so: camera RAW previews and demosaicing, with LibRaw.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    using namespace kz::decode;
    static const plugins::RawTable table{&raw::largest_preview, &raw::demosaic_full, &raw::decode};
    return &table;
}
