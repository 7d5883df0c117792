// kz_exr.so: OpenEXR pictures, with the OpenEXR core library.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::ExrTable table{&kz::decode::raster::read_exr};
    return &table;
}
