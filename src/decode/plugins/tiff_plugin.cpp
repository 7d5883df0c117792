// kz_tiff.so: TIFF pictures, with libtiff.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::TiffTable table{&kz::decode::raster::read_tiff};
    return &table;
}
