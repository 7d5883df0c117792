// kz_webp.so: WebP pictures and animations, with libwebp and its demuxer.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::WebpTable table{&kz::decode::raster::read_webp,
                                                      &kz::decode::animation::read_webp_frames};
    return &table;
}
