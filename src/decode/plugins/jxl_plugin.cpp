// kz_jxl.so: the JPEG XL decoder, with libjxl.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::JxlTable table{&kz::decode::jxl::decode};
    return &table;
}
