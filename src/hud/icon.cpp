#include "hud/icon.h"

#include <cstdio>
#include <limits>
#include <string>

#include "decode/fit_box.h"
#include "decode/svg_decoder.h"

namespace kz::hud::icon {

std::optional<Icon> rasterize(std::string_view svg, std::uint32_t height, Rgb colour) {
    const std::uint32_t h = std::max<std::uint32_t>(height, 1);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    std::string text(svg);
    static constexpr std::string_view kCurrent = "currentColor";
    for (std::size_t at = text.find(kCurrent); at != std::string::npos; at = text.find(kCurrent, at + 7))
        text.replace(at, kCurrent.size(), hex);
    // The box is as wide as can be, so the height alone sets the scale.
    const decode::FitBox box{std::numeric_limits<std::uint32_t>::max(), h};
    auto image = decode::svg::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), box);
    if (!image) return std::nullopt;
    return Icon{std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.end()), image->width, image->height};
}

namespace {

// Our own drawings, each 512 units high, painted through currentColor.
#define KZ_SVG(w, body)                                                                                     \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" #w "\" height=\"512\" viewBox=\"0 0 " #w " 512\">" \
    body "</svg>"

#define KZ_SPEAKER "<path fill=\"currentColor\" d=\"M40 184H136L264 72V440L136 328H40Z\"/>"
#define KZ_STROKE(width) "fill=\"none\" stroke=\"currentColor\" stroke-width=\"" #width "\" stroke-linecap=\"round\" stroke-linejoin=\"round\""

constexpr std::string_view kSpeakerMuted = KZ_SVG(576, KZ_SPEAKER "<path " KZ_STROKE(44) " d=\"M368 184L520 336M520 184L368 336\"/>");
constexpr std::string_view kSpeakerSound =
    KZ_SVG(512, KZ_SPEAKER "<path " KZ_STROKE(40) " d=\"M328 196A84 84 0 0 1 328 316M384 136A170 170 0 0 1 384 376\"/>");
constexpr std::string_view kPictureCheck =
    KZ_SVG(448, "<rect x=\"24\" y=\"40\" width=\"400\" height=\"432\" rx=\"48\" " KZ_STROKE(40) "/>"
                "<path fill=\"currentColor\" d=\"M72 424L168 312L232 376L296 304L376 424Z\"/>"
                "<path " KZ_STROKE(48) " d=\"M120 168L192 240L328 104\"/>");
constexpr std::string_view kUndo =
    KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M408 456V232A144 144 0 0 0 120 232V288\"/>"
                "<path fill=\"currentColor\" d=\"M32 272H208L120 424Z\"/>");
constexpr std::string_view kBinFilled =
    KZ_SVG(448, "<path fill=\"currentColor\" d=\"M152 24H296V64H424V120H24V64H152Z\"/>"
                "<path fill=\"currentColor\" d=\"M56 152H392L360 488H88Z\"/>");
constexpr std::string_view kBinOutlined =
    KZ_SVG(576, "<path " KZ_STROKE(36) " d=\"M88 104H488M224 104V44H352V104M128 152L160 472H416L448 152M240 216V408M336 216V408\"/>");
#define KZ_PIN(dx)                                                                                 \
    "<path fill=\"currentColor\" transform=\"translate(" #dx " 0)\" d=\"M96 32H288V72H256L272 248L336 304V344" \
    "H208L192 496L176 344H48V304L112 248L128 72H96Z\"/>"
constexpr std::string_view kPin = KZ_SVG(384, KZ_PIN(0));
constexpr std::string_view kPinCrossed = KZ_SVG(576, KZ_PIN(96) "<path " KZ_STROKE(40) " d=\"M56 40L520 472\"/>");
constexpr std::string_view kTurnLeft =
    KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M256 112A168 168 0 1 1 88 280\"/>"
                "<path fill=\"currentColor\" d=\"M272 24V200L136 112Z\"/>");
constexpr std::string_view kTurnRight =
    KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M256 112A168 168 0 1 0 424 280\"/>"
                "<path fill=\"currentColor\" d=\"M240 24V200L376 112Z\"/>");
constexpr std::string_view kSheets =
    KZ_SVG(384, "<rect x=\"24\" y=\"24\" width=\"232\" height=\"320\" rx=\"32\" " KZ_STROKE(32) "/>"
                "<rect x=\"128\" y=\"160\" width=\"240\" height=\"336\" rx=\"32\" fill=\"currentColor\"/>");
constexpr std::string_view kCaptionsFilled =
    KZ_SVG(512, "<path fill=\"currentColor\" fill-rule=\"evenodd\" d=\"M88 72H424A64 64 0 0 1 488 136V376A64 64 0 0 "
                "1 424 440H88A64 64 0 0 1 24 376V136A64 64 0 0 1 88 72ZM104 232H232V280H104ZM264 232H408V280H264Z"
                "M104 320H344V368H104Z\"/>");
constexpr std::string_view kCaptionsOutlined =
    KZ_SVG(576, "<rect x=\"40\" y=\"88\" width=\"496\" height=\"336\" rx=\"64\" " KZ_STROKE(40) "/>"
                "<path fill=\"currentColor\" d=\"M128 232H256V276H128ZM288 232H448V276H288ZM128 312H376V356H128Z\"/>");

constexpr std::string_view kFolderClosed =
    KZ_SVG(512, "<path fill=\"currentColor\" d=\"M72 72H200L256 128H440A40 40 0 0 1 480 168V400A40 40 0 0 1 440 "
                "440H72A40 40 0 0 1 32 400V112A40 40 0 0 1 72 72Z\"/>");
constexpr std::string_view kFolderOpen =
    KZ_SVG(576, "<path fill=\"currentColor\" d=\"M72 72H200L256 128H424A40 40 0 0 1 464 168V200H144L32 424V112A40 "
                "40 0 0 1 72 72Z\"/><path fill=\"currentColor\" d=\"M160 232H552L448 440H48Z\"/>");
constexpr std::string_view kFolderUp =
    KZ_SVG(512, "<path fill=\"currentColor\" d=\"M256 40L456 264H328V472H184V264H56Z\"/>");
constexpr std::string_view kMoreAbove = KZ_SVG(320, "<path " KZ_STROKE(48) " d=\"M48 336L160 200L272 336\"/>");
constexpr std::string_view kMoreBelow = KZ_SVG(320, "<path " KZ_STROKE(48) " d=\"M48 176L160 312L272 176\"/>");

}  // namespace

std::optional<std::string_view> toast_svg(std::uint8_t kind) {
    switch (kind) {
    case 1: return kSpeakerMuted;
    case 2: return kSpeakerSound;
    case 3: return kPictureCheck;
    case 4: return kUndo;
    case 5: return kBinFilled;
    case 6: return kBinOutlined;
    case 7: return kPin;
    case 8: return kPinCrossed;
    case 9: return kTurnLeft;
    case 10: return kTurnRight;
    case 11: return kSheets;
    case 12: return kCaptionsFilled;
    case 13: return kCaptionsOutlined;
    case 14: return kSpeakerSound;
    case 15: return kSpeakerMuted;
    default: return std::nullopt;
    }
}

std::string_view folder_closed_svg() { return kFolderClosed; }
std::string_view folder_open_svg() { return kFolderOpen; }
std::string_view folder_up_svg() { return kFolderUp; }
std::string_view more_above_svg() { return kMoreAbove; }
std::string_view more_below_svg() { return kMoreBelow; }

}  // namespace kz::hud::icon
