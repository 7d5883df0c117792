// kz_dds.so: DDS pictures, with libsquish for the compressed blocks.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::DdsTable table{&kz::decode::raster::read_dds};
    return &table;
}
