// kz_svg.so: SVG and SVGZ pictures, with librsvg, cairo and zlib.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

KZ_PLUGIN_TABLE {
    using namespace kz::decode;
    static const plugins::SvgTable table{&svg::gunzip, &svg::fit_scale, &svg::decode};
    return &table;
}
