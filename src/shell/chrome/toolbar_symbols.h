#pragma once
// The symbols of the icon table that the toolbar draws (a mirrored or doubled one is drawn from its
// base), and the pixel heights it draws them at: its 18-point icons and the 16-point ones of its
// grouped buttons, at scale 1, 1.5 and 2. The build rasterises these ahead
// (tools/symbol_masks_maker.cpp), so that a toolbar shown at launch paints without the SVG plugin.
// Plain C++: the maker is built without Qt.

#include <string_view>

namespace kz::shell {

inline constexpr std::string_view kToolbarSymbols[] = {
    "arrow.up.left.and.arrow.down.right",
    "chevron.left",
    "chevron.right",
    "doc",
    "doc.on.doc",
    "folder",
    "folder.open",
    "folder.up",
    "gearshape",
    "info.circle",
    "livephoto",
    "minus",
    "photo",
    "photo.badge.checkmark",
    "pin.fill",
    "play.fill",
    "plus",
    "rotate.left",
    "rotate.right",
    "shuffle",
    "sidebar.left",
    "sidebar.right",
    "sparkles",
    "square.grid.2x2",
    "text.viewfinder",
    "trash",
};

inline constexpr int kToolbarSymbolHeights[] = {16, 18, 24, 27, 32, 36};

}  // namespace kz::shell
