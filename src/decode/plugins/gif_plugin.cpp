// kz_gif.so: GIF pictures and animations, with giflib.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::GifTable table{&kz::decode::raster::read_gif,
                                                     &kz::decode::animation::read_gif_frames};
    return &table;
}
