// kz_avif.so: AVIF image sequences, with libavif.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::AvifTable table{&kz::decode::animation::read_avif_frames};
    return &table;
}
