/*
 * Supplies the HUD's single-colour drawings and turns them into pixels. A caller gets a document
 * by toast code, by symbol name or from a folder accessor, then hands it to rasterize, which
 * writes the colour into the text and lets the SVG decoder scale it to the height. The drawings
 * are string literals pasted together by macros, each with a viewBox equal to its declared size,
 * so one unit is one pixel at height 512. The lookups return views of those literals, which stay
 * valid for the whole run, and nothing here changes at run time.
 */
#include "hud/icon.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>
#include <limits>
#include <string>

#include "decode/fit_box.h"
#include "decode/svg_decoder.h"

namespace kz::hud::icon {

// The colour goes in as text before parsing, so this edits its own copy and leaves the caller's
// document alone. A document that spells out its own colours keeps them; only the exact,
// case-sensitive word is replaced.
std::optional<Icon> rasterize(std::string_view svg, std::uint32_t height, Rgb colour) {
    const std::uint32_t h = std::max<std::uint32_t>(height, 1);
    // Room for '#', two hex digits for each of three channels and the terminating zero: 1 + 6 + 1
    // = 8. Red 255, green 128, blue 0 gives "#ff8000".
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    std::string text(svg);
    static constexpr std::string_view kCurrent = "currentColor";
    // The 12-character word shrinks to 7 characters, so the search resumes at + 7, the first
    // character after the inserted colour. Resuming at + 12 would count from the old length and
    // could start inside or beyond a following match.
    for (std::size_t at = text.find(kCurrent); at != std::string::npos; at = text.find(kCurrent, at + 7))
        text.replace(at, kCurrent.size(), hex);
    // The box is as wide as can be, so the height alone sets the scale.
    const decode::FitBox box{std::numeric_limits<std::uint32_t>::max(), h};
    // The span only borrows the bytes of text, so text has to stay alive and unchanged until
    // decode returns.
    auto image = decode::svg::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), box);
    if (!image) return std::nullopt;
    // The width is the one the decoder arrived at, not computed here, so it matches the rows of
    // the copied pixels. The copy gives Icon a vector of its own.
    return Icon{std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.end()), image->width, image->height};
}

namespace {

// Our own drawings, each 512 units high, painted through currentColor.
#define KZ_SVG(w, body)                                                                                     \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" #w "\" height=\"512\" viewBox=\"0 0 " #w " 512\">" \
    body "</svg>"

// A whole element, mirrored about y = 256 (184 + 328 = 512, 72 + 440 = 512). Its right edge is x =
// 264, so whatever a drawing adds beside it has to start further right.
#define KZ_SPEAKER "<path fill=\"currentColor\" d=\"M40 184H136L264 72V440L136 328H40Z\"/>"
// Attributes only, to be placed inside an open tag with a space before them. They already set fill
// to none, so the same element must not carry another fill: a repeated attribute is not valid XML.
// Round caps and joins make a line reach half its width past its end points, which has to fit in
// the canvas.
#define KZ_STROKE(width) "fill=\"none\" stroke=\"currentColor\" stroke-width=\"" #width "\" stroke-linecap=\"round\" stroke-linejoin=\"round\""

// The cross ends at x = 520 and its 44-unit stroke adds 22, so it reaches 542 of the 576 units.
constexpr std::string_view kSpeakerMuted = KZ_SVG(576, KZ_SPEAKER "<path " KZ_STROKE(44) " d=\"M368 184L520 336M520 184L368 336\"/>");
// Sweep flag 1 bends both arcs to the right on their way down. The outer one has radius 170 over a
// 240-unit chord, so it bulges about 50 units, to x = 434, or 454 with half the stroke.
constexpr std::string_view kSpeakerSound =
    KZ_SVG(512, KZ_SPEAKER "<path " KZ_STROKE(40) " d=\"M328 196A84 84 0 0 1 328 316M384 136A170 170 0 0 1 384 376\"/>");
// The tick's lowest point, 240 plus half its stroke, is 264, which keeps it clear of the hills
// that start at 304.
constexpr std::string_view kPictureCheck =
    KZ_SVG(448, "<rect x=\"24\" y=\"40\" width=\"400\" height=\"432\" rx=\"48\" " KZ_STROKE(40) "/>"
                "<path fill=\"currentColor\" d=\"M72 424L168 312L232 376L296 304L376 424Z\"/>"
                "<path " KZ_STROKE(48) " d=\"M120 168L192 240L328 104\"/>");
// The ends of the arc are 288 units apart, twice the radius, so it is an exact half circle over
// the top. The line stops at y = 288, inside the arrowhead that begins at 272, so no gap shows
// between them.
constexpr std::string_view kUndo =
    KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M408 456V232A144 144 0 0 0 120 232V288\"/>"
                "<path fill=\"currentColor\" d=\"M32 272H208L120 424Z\"/>");
// The lid ends at y = 120 and the body starts at 152; that 32-unit gap is what separates them in a
// single colour.
constexpr std::string_view kBinFilled =
    KZ_SVG(448, "<path fill=\"currentColor\" d=\"M152 24H296V64H424V120H24V64H152Z\"/>"
                "<path fill=\"currentColor\" d=\"M56 152H392L360 488H88Z\"/>");
constexpr std::string_view kBinOutlined =
    KZ_SVG(576, "<path " KZ_STROKE(36) " d=\"M88 104H488M224 104V44H352V104M128 152L160 472H416L448 152M240 216V408M336 216V408\"/>");
// Takes a horizontal shift, because the pin is centred on x = 192 and is used on canvases of two
// widths: 0 centres it in 384 units, and 96 moves its centre to 288, the middle of 576.
#define KZ_PIN(dx)                                                                                 \
    "<path fill=\"currentColor\" transform=\"translate(" #dx " 0)\" d=\"M96 32H288V72H256L272 248L336 304V344" \
    "H208L192 496L176 344H48V304L112 248L128 72H96Z\"/>"
constexpr std::string_view kPin = KZ_SVG(384, KZ_PIN(0));
constexpr std::string_view kPinCrossed = KZ_SVG(576, KZ_PIN(96) "<path " KZ_STROKE(40) " d=\"M56 40L520 472\"/>");
// Three quarters of a circle around (256, 280): the large-arc and sweep flags lead from the top
// clockwise to the left side. The arrowhead sits at the starting end and points the other way, to
// the left.
constexpr std::string_view kTurnLeft =
    KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M256 112A168 168 0 1 1 88 280\"/>"
                "<path fill=\"currentColor\" d=\"M272 24V200L136 112Z\"/>");
// The mirror image of kTurnLeft: each x becomes 512 - x and the sweep flag flips. Change the two
// together.
constexpr std::string_view kTurnRight =
    KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M256 112A168 168 0 1 0 424 280\"/>"
                "<path fill=\"currentColor\" d=\"M240 24V200L376 112Z\"/>");
constexpr std::string_view kSheets =
    KZ_SVG(384, "<rect x=\"24\" y=\"24\" width=\"232\" height=\"320\" rx=\"32\" " KZ_STROKE(32) "/>"
                "<rect x=\"128\" y=\"160\" width=\"240\" height=\"336\" rx=\"32\" fill=\"currentColor\"/>");
// The even-odd rule turns the three inner bars into holes. They run in the same direction as the
// outline, so the default rule would fill them in and leave a solid box.
constexpr std::string_view kCaptionsFilled =
    KZ_SVG(512, "<path fill=\"currentColor\" fill-rule=\"evenodd\" d=\"M88 72H424A64 64 0 0 1 488 136V376A64 64 0 0 "
                "1 424 440H88A64 64 0 0 1 24 376V136A64 64 0 0 1 88 72ZM104 232H232V280H104ZM264 232H408V280H264Z"
                "M104 320H344V368H104Z\"/>");
constexpr std::string_view kCaptionsOutlined =
    KZ_SVG(576, "<rect x=\"40\" y=\"88\" width=\"496\" height=\"336\" rx=\"64\" " KZ_STROKE(40) "/>"
                "<path fill=\"currentColor\" d=\"M128 232H256V276H128ZM288 232H448V276H288ZM128 312H376V356H128Z\"/>");

constexpr std::string_view kSpeakerOneWave =
    KZ_SVG(448, KZ_SPEAKER "<path " KZ_STROKE(40) " d=\"M328 196A84 84 0 0 1 328 316\"/>");
constexpr std::string_view kSpeaker = KZ_SVG(320, KZ_SPEAKER);
// Each 4-unit dash gains 12 at both ends from its round caps, making a 28-unit mark, and the
// 36-unit gap shrinks to 12.
constexpr std::string_view kLiveRings =
    KZ_SVG(512, "<circle cx=\"256\" cy=\"256\" r=\"224\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"24\" "
                "stroke-dasharray=\"4 36\" stroke-linecap=\"round\"/>"
                "<circle cx=\"256\" cy=\"256\" r=\"148\" " KZ_STROKE(36) "/>"
                "<circle cx=\"256\" cy=\"256\" r=\"68\" fill=\"currentColor\"/>");
// One path: the outline, then four perforations down each side and two frames, all cut out by the
// even-odd rule.
constexpr std::string_view kFilmStrip =
    KZ_SVG(448, "<path fill=\"currentColor\" fill-rule=\"evenodd\" d=\"M64 24H384A40 40 0 0 1 424 64V448A40 40 0 0 1 "
                "384 488H64A40 40 0 0 1 24 448V64A40 40 0 0 1 64 24ZM56 64V120H104V64ZM56 168V224H104V168ZM56 288V344"
                "H104V288ZM56 392V448H104V392ZM344 64V120H392V64ZM344 168V224H392V168ZM344 288V344H392V288ZM344 392V448"
                "H392V392ZM136 64V240H312V64ZM136 272V448H312V272Z\"/>");
// Three squares of equal size, each 80 units further left and 56 lower than the one before, going
// from dashed to outlined to filled so that they stay distinct in one colour.
constexpr std::string_view kFrameStack =
    KZ_SVG(576, "<rect x=\"200\" y=\"40\" width=\"336\" height=\"336\" rx=\"40\" fill=\"none\" stroke=\"currentColor\" "
                "stroke-width=\"28\" stroke-dasharray=\"28 28\"/>"
                "<rect x=\"120\" y=\"96\" width=\"336\" height=\"336\" rx=\"40\" " KZ_STROKE(32) "/>"
                "<rect x=\"40\" y=\"152\" width=\"336\" height=\"336\" rx=\"40\" fill=\"currentColor\"/>");
constexpr std::string_view kPlay = KZ_SVG(448, "<path fill=\"currentColor\" d=\"M72 48L408 256L72 464Z\"/>");
constexpr std::string_view kPause =
    KZ_SVG(384, "<rect x=\"40\" y=\"56\" width=\"112\" height=\"400\" rx=\"24\" fill=\"currentColor\"/>"
                "<rect x=\"232\" y=\"56\" width=\"112\" height=\"400\" rx=\"24\" fill=\"currentColor\"/>");
// Bare path data without a tag, meant to go inside a d attribute. The top right corner is cut from
// (256, 24) to (384, 152), and the fold line drawn by its users joins those same two points.
#define KZ_PAGE "M72 24H256L384 152V448A40 40 0 0 1 344 488H72A40 40 0 0 1 32 448V64A40 40 0 0 1 72 24Z"
constexpr std::string_view kPage =
    KZ_SVG(416, "<path " KZ_STROKE(36) " d=\"" KZ_PAGE "\"/><path " KZ_STROKE(36) " d=\"M256 24V152H384\"/>");
// The teeth are 48-unit squares alternating between two columns. The last ends at y = 280, exactly
// where the outer edge of the pull begins (296 minus half of 32).
constexpr std::string_view kZippedPage =
    KZ_SVG(416, "<path " KZ_STROKE(36) " d=\"" KZ_PAGE "\"/><path " KZ_STROKE(36) " d=\"M256 24V152H384\"/>"
                "<path fill=\"currentColor\" d=\"M168 40H216V88H168ZM120 88H168V136H120ZM168 136H216V184H168ZM120 184"
                "H168V232H120ZM168 232H216V280H168Z\"/>"
                "<rect x=\"120\" y=\"296\" width=\"96\" height=\"112\" rx=\"20\" " KZ_STROKE(32) "/>");
#define KZ_PICTURE_FRAME "<rect x=\"32\" y=\"72\" width=\"448\" height=\"368\" rx=\"48\" " KZ_STROKE(36) "/>"
#define KZ_HILLS "<path fill=\"currentColor\" d=\"M80 392L192 264L264 336L336 256L432 392Z\"/>"
constexpr std::string_view kPicture =
    KZ_SVG(512, KZ_PICTURE_FRAME KZ_HILLS "<circle cx=\"152\" cy=\"168\" r=\"36\" fill=\"currentColor\"/>");
// The badge's disc is drawn as two half circles, since an SVG arc that ends where it starts draws
// nothing. Even-odd then cuts the exclamation mark out of it.
constexpr std::string_view kPictureWarning =
    KZ_SVG(640, KZ_PICTURE_FRAME KZ_HILLS "<circle cx=\"152\" cy=\"168\" r=\"36\" fill=\"currentColor\"/>"
                "<path fill=\"currentColor\" fill-rule=\"evenodd\" d=\"M512 232A120 120 0 1 1 512 472A120 120 0 1 1 512 "
                "232ZM492 272V376H532V272ZM492 400V436H532V400Z\"/>");
constexpr std::string_view kCrossDisc =
    KZ_SVG(512, "<path fill=\"currentColor\" fill-rule=\"evenodd\" d=\"M256 24A232 232 0 1 1 256 488A232 232 0 1 1 256 "
                "24ZM172 144L144 172L228 256L144 340L172 368L256 284L340 368L368 340L284 256L368 172L340 144L256 228Z\"/>");
constexpr std::string_view kCross = KZ_SVG(448, "<path " KZ_STROKE(48) " d=\"M72 104L376 408M376 104L72 408\"/>");
constexpr std::string_view kCheck = KZ_SVG(512, "<path " KZ_STROKE(56) " d=\"M56 272L192 408L456 112\"/>");
constexpr std::string_view kPlus = KZ_SVG(448, "<path " KZ_STROKE(48) " d=\"M224 64V448M32 256H416\"/>");
// The same horizontal bar as in kPlus, so it stays in place when one replaces the other.
constexpr std::string_view kMinus = KZ_SVG(448, "<path " KZ_STROKE(48) " d=\"M32 256H416\"/>");
constexpr std::string_view kPointLeft = KZ_SVG(320, "<path " KZ_STROKE(48) " d=\"M224 64L96 256L224 448\"/>");
constexpr std::string_view kPointRight = KZ_SVG(320, "<path " KZ_STROKE(48) " d=\"M96 64L224 256L96 448\"/>");
// The shackle's legs run to y = 224, 8 units into the body, so the two parts join.
constexpr std::string_view kLock =
    KZ_SVG(448, "<path " KZ_STROKE(44) " d=\"M112 224V152A112 112 0 0 1 336 152V224\"/>"
                "<rect x=\"40\" y=\"216\" width=\"368\" height=\"272\" rx=\"40\" fill=\"currentColor\"/>");
constexpr std::string_view kSparkles =
    KZ_SVG(512, "<path fill=\"currentColor\" d=\"M208 72L248 200L376 240L248 280L208 408L168 280L40 240L168 200Z\"/>"
                "<path fill=\"currentColor\" d=\"M400 24L418 78L472 96L418 114L400 168L382 114L328 96L382 78Z\"/>"
                "<path fill=\"currentColor\" d=\"M392 344L408 392L456 408L408 424L392 472L376 424L328 408L376 392Z\"/>");
constexpr std::string_view kInfoRing =
    KZ_SVG(512, "<circle cx=\"256\" cy=\"256\" r=\"216\" " KZ_STROKE(36) "/><path " KZ_STROKE(44) " d=\"M256 232V368\"/>"
                "<circle cx=\"256\" cy=\"152\" r=\"28\" fill=\"currentColor\"/>");
constexpr std::string_view kQuestionRing =
    KZ_SVG(512, "<circle cx=\"256\" cy=\"256\" r=\"216\" " KZ_STROKE(36) "/>"
                "<path " KZ_STROKE(40) " d=\"M192 192A64 64 0 1 1 280 252C264 260 256 272 256 292V304\"/>"
                "<circle cx=\"256\" cy=\"372\" r=\"26\" fill=\"currentColor\"/>");
// The handle starts about 170 units from the lens's centre, inside the ring's stroke, which covers
// 138 to 182.
constexpr std::string_view kLens =
    KZ_SVG(512, "<circle cx=\"216\" cy=\"216\" r=\"160\" " KZ_STROKE(44) "/><path " KZ_STROKE(56) " d=\"M336 336L464 464\"/>");
// The literals are split in the middle of the path, and the space at the end of a piece matters:
// without it "M472 " and "352V424" would join into the number 472352.
constexpr std::string_view kTextFinder =
    KZ_SVG(512, "<path " KZ_STROKE(36) " d=\"M40 160V88A48 48 0 0 1 88 40H160M352 40H424A48 48 0 0 1 472 88V160M472 "
                "352V424A48 48 0 0 1 424 472H352M160 472H88A48 48 0 0 1 40 424V352\"/>"
                "<path " KZ_STROKE(36) " d=\"M144 176H368M144 256H368M144 336H288\"/>");
// The filled pane stays 14 units inside the frame's inner edge (64 - 50 on the left), so the frame
// remains visible around it. kSidebarRight mirrors the pane.
constexpr std::string_view kSidebarLeft =
    KZ_SVG(576, "<rect x=\"32\" y=\"64\" width=\"512\" height=\"384\" rx=\"56\" " KZ_STROKE(36) "/>"
                "<path fill=\"currentColor\" d=\"M88 96H208V416H88A24 24 0 0 1 64 392V120A24 24 0 0 1 88 96Z\"/>");
constexpr std::string_view kSidebarRight =
    KZ_SVG(576, "<rect x=\"32\" y=\"64\" width=\"512\" height=\"384\" rx=\"56\" " KZ_STROKE(36) "/>"
                "<path fill=\"currentColor\" d=\"M368 96H488A24 24 0 0 1 512 120V392A24 24 0 0 1 488 416H368Z\"/>");
constexpr std::string_view kGrid =
    KZ_SVG(512, "<rect x=\"40\" y=\"40\" width=\"184\" height=\"184\" rx=\"32\" fill=\"currentColor\"/>"
                "<rect x=\"288\" y=\"40\" width=\"184\" height=\"184\" rx=\"32\" fill=\"currentColor\"/>"
                "<rect x=\"40\" y=\"288\" width=\"184\" height=\"184\" rx=\"32\" fill=\"currentColor\"/>"
                "<rect x=\"288\" y=\"288\" width=\"184\" height=\"184\" rx=\"32\" fill=\"currentColor\"/>");
constexpr std::string_view kExpand =
    KZ_SVG(512, "<path " KZ_STROKE(44) " d=\"M72 200V72H200M72 72L216 216M440 312V440H312M440 440L296 296\"/>");
constexpr std::string_view kShrink =
    KZ_SVG(512, "<path " KZ_STROKE(44) " d=\"M88 216H216V88M216 216L56 56M424 296H296V424M296 296L456 456\"/>");
constexpr std::string_view kStepBack =
    KZ_SVG(512, "<rect x=\"48\" y=\"88\" width=\"72\" height=\"336\" rx=\"16\" fill=\"currentColor\"/>"
                "<path fill=\"currentColor\" d=\"M464 88V424L160 256Z\"/>");
constexpr std::string_view kStepForward =
    KZ_SVG(512, "<rect x=\"392\" y=\"88\" width=\"72\" height=\"336\" rx=\"16\" fill=\"currentColor\"/>"
                "<path fill=\"currentColor\" d=\"M48 88V424L352 256Z\"/>");
constexpr std::string_view kWarning =
    KZ_SVG(576, "<path fill=\"currentColor\" fill-rule=\"evenodd\" d=\"M288 32L552 480H24ZM264 176V336H312V176Z"
                "M264 376V432H312V376Z\"/>");
// Eight teeth start 216 units from the centre and end inside the ring. On the diagonals 216
// becomes about 153 along each axis, hence 256 - 153 = 103.
constexpr std::string_view kGear =
    KZ_SVG(512, "<circle cx=\"256\" cy=\"256\" r=\"72\" " KZ_STROKE(40) "/>"
                "<path " KZ_STROKE(40) " d=\"M256 40V104M256 408V472M40 256H104M408 256H472M103 103L148 148M364 364L409 "
                "409M103 409L148 364M364 148L409 103\"/><circle cx=\"256\" cy=\"256\" r=\"160\" " KZ_STROKE(40) "/>");
// One strand is unbroken; the other stops at (224, 288) and resumes at (288, 224), so it seems to
// pass behind.
constexpr std::string_view kShuffle =
    KZ_SVG(512, "<path " KZ_STROKE(40) " d=\"M40 136H136C232 136 280 376 376 376H440M40 376H136C176 376 200 336 224 "
                "288M288 224C312 176 336 136 376 136H440\"/><path fill=\"currentColor\" d=\"M416 72L496 136L416 200Z"
                "M416 312L496 376L416 440Z\"/>");
// The lower half is the upper one turned by 180 degrees about (256, 256): (72, 272) becomes (440,
// 240).
constexpr std::string_view kLoop =
    KZ_SVG(512, "<path " KZ_STROKE(40) " d=\"M72 272V216A72 72 0 0 1 144 144H424M440 240V296A72 72 0 0 1 368 368H88\"/>"
                "<path fill=\"currentColor\" d=\"M392 80L472 144L392 208ZM120 304L40 368L120 432Z\"/>");
constexpr std::string_view kSliders =
    KZ_SVG(512, "<path " KZ_STROKE(36) " d=\"M40 112H472M40 256H472M40 400H472\"/>"
                "<circle cx=\"160\" cy=\"112\" r=\"44\" fill=\"currentColor\"/><circle cx=\"344\" cy=\"256\" r=\"44\" "
                "fill=\"currentColor\"/><circle cx=\"216\" cy=\"400\" r=\"44\" fill=\"currentColor\"/>");
// The tilted block is drawn around the origin because transforms apply from right to left: it
// turns about its own centre, then moves to (244, 268). In the other order the move would be
// turned too, putting it near (-17, 362).
constexpr std::string_view kBrush =
    KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M456 56L288 224\"/>"
                "<rect x=\"-64\" y=\"-44\" width=\"128\" height=\"88\" rx=\"20\" fill=\"currentColor\" "
                "transform=\"translate(244 268) rotate(45)\"/>"
                "<path fill=\"currentColor\" d=\"M168 264C128 304 136 368 40 472C152 456 220 424 248 344Z\"/>");
constexpr std::string_view kKeys =
    KZ_SVG(640, "<rect x=\"32\" y=\"96\" width=\"576\" height=\"320\" rx=\"48\" " KZ_STROKE(36) "/>"
                "<path fill=\"currentColor\" d=\"M104 168H152V216H104ZM184 168H232V216H184ZM264 168H312V216H264ZM344 "
                "168H392V216H344ZM424 168H472V216H424ZM504 168H536V216H504ZM104 248H192V296H104ZM224 248H272V296H224Z"
                "M304 248H352V296H304ZM384 248H432V296H384ZM464 248H536V296H464ZM176 328H464V368H176Z\"/>");

constexpr std::string_view kFolderClosed =
    KZ_SVG(512, "<path fill=\"currentColor\" d=\"M72 72H200L256 128H440A40 40 0 0 1 480 168V400A40 40 0 0 1 440 "
                "440H72A40 40 0 0 1 32 400V112A40 40 0 0 1 72 72Z\"/>");
constexpr std::string_view kFolderOpen =
    KZ_SVG(576, "<path fill=\"currentColor\" d=\"M72 72H200L256 128H424A40 40 0 0 1 464 168V200H144L32 424V112A40 "
                "40 0 0 1 72 72Z\"/><path fill=\"currentColor\" d=\"M160 232H552L448 440H48Z\"/>");
// A plain block arrow pointing up, with no folder outline.
constexpr std::string_view kFolderUp =
    KZ_SVG(512, "<path fill=\"currentColor\" d=\"M256 40L456 264H328V472H184V264H56Z\"/>");
// The left pane's tabs and rows: the way up, the overflow of a breadcrumb, the thumbnails tab.
constexpr std::string_view kUpLeft = KZ_SVG(512, "<path " KZ_STROKE(48) " d=\"M416 416L112 112M112 336V112H336\"/>");
constexpr std::string_view kEllipsis =
    KZ_SVG(576, "<circle cx=\"96\" cy=\"256\" r=\"52\" fill=\"currentColor\"/><circle cx=\"288\" cy=\"256\" "
                "r=\"52\" fill=\"currentColor\"/><circle cx=\"480\" cy=\"256\" r=\"52\" fill=\"currentColor\"/>");
constexpr std::string_view kPictureOnCard =
    KZ_SVG(576, "<rect x=\"128\" y=\"40\" width=\"416\" height=\"320\" rx=\"40\" " KZ_STROKE(36) "/>"
                "<rect x=\"32\" y=\"152\" width=\"416\" height=\"320\" rx=\"40\" fill=\"currentColor\"/>");
// kMoreBelow is this shape flipped top to bottom, y becoming 512 - y.
constexpr std::string_view kMoreAbove = KZ_SVG(320, "<path " KZ_STROKE(48) " d=\"M48 336L160 200L272 336\"/>");
constexpr std::string_view kMoreBelow = KZ_SVG(320, "<path " KZ_STROKE(48) " d=\"M48 176L160 312L272 176\"/>");

// Sorted by name, for the binary search below.
constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
    {"arrow.down.right.and.arrow.up.left", kShrink},
    {"arrow.up.left", kUpLeft},
    {"arrow.up.left.and.arrow.down.right", kExpand},
    {"arrow.uturn.backward", kUndo},
    {"backward.frame.fill", kStepBack},
    {"captions.bubble", kCaptionsOutlined},
    {"captions.bubble.fill", kCaptionsFilled},
    {"checkmark", kCheck},
    {"chevron.down", kMoreBelow},
    {"chevron.left", kPointLeft},
    {"chevron.right", kPointRight},
    {"chevron.up", kMoreAbove},
    {"doc", kPage},
    {"doc.on.doc", kSheets},
    {"doc.zipper", kZippedPage},
    {"ellipsis", kEllipsis},
    {"exclamationmark.triangle.fill", kWarning},
    {"film", kFilmStrip},
    {"folder", kFolderClosed},
    {"folder.fill", kFolderClosed},
    {"folder.open", kFolderOpen},
    {"folder.up", kFolderUp},
    {"forward.frame.fill", kStepForward},
    {"gearshape", kGear},
    {"info.circle", kInfoRing},
    {"keyboard", kKeys},
    {"livephoto", kLiveRings},
    {"lock.fill", kLock},
    {"magnifyingglass", kLens},
    {"minus", kMinus},
    {"paintbrush", kBrush},
    {"pause.fill", kPause},
    {"photo", kPicture},
    {"photo.badge.checkmark", kPictureCheck},
    {"photo.badge.exclamationmark", kPictureWarning},
    {"photo.on.rectangle", kPictureOnCard},
    {"pin.fill", kPin},
    {"pin.slash.fill", kPinCrossed},
    {"play.fill", kPlay},
    {"plus", kPlus},
    {"questionmark.circle", kQuestionRing},
    {"repeat", kLoop},
    {"rotate.left", kTurnLeft},
    {"rotate.right", kTurnRight},
    {"shuffle", kShuffle},
    {"sidebar.left", kSidebarLeft},
    {"sidebar.right", kSidebarRight},
    {"slider.horizontal.3", kSliders},
    {"sparkles", kSparkles},
    {"speaker.fill", kSpeaker},
    {"speaker.slash.fill", kSpeakerMuted},
    {"speaker.wave.1.fill", kSpeakerOneWave},
    {"speaker.wave.2.fill", kSpeakerSound},
    {"square.grid.2x2", kGrid},
    {"square.stack.3d.forward.dottedline", kFrameStack},
    {"text.viewfinder", kTextFinder},
    {"trash", kBinOutlined},
    {"trash.fill", kBinFilled},
    {"xmark", kCross},
    {"xmark.circle.fill", kCrossDisc},
};

// Built from kSymbols at compile time, so a new entry appears here without further edits and the
// names keep the table's sorted order. As a static array it can be handed out as a span.
constexpr auto kSymbolNames = [] {
    std::array<std::string_view, std::size(kSymbols)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSymbols[i].first;
    return names;
}();

}  // namespace

// The numbers have to stay in step with ToastIcon, since nothing ties the two together at compile
// time. Codes 14 and 15 reuse the drawings of 2 and 1.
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

std::optional<std::string_view> named_svg(std::string_view name) {
    const auto* end = std::end(kSymbols);
    // Finds the first entry not less than the name, which need not be equal to it: "folder.zip"
    // stops at "forward.frame.fill". An entry out of order in kSymbols could therefore be missed.
    const auto* at = std::lower_bound(std::begin(kSymbols), end, name,
                                      [](const auto& entry, std::string_view n) { return entry.first < n; });
    // The end test comes first because a name after "xmark.circle.fill" yields end, which must not
    // be dereferenced.
    if (at == end || at->first != name) return std::nullopt;
    return at->second;
}

std::span<const std::string_view> symbol_names() { return kSymbolNames; }

// These five give direct access to drawings that kSymbols also lists, so callers need neither a
// lookup nor a check for a missing result.
std::string_view folder_closed_svg() { return kFolderClosed; }
std::string_view folder_open_svg() { return kFolderOpen; }
std::string_view folder_up_svg() { return kFolderUp; }
std::string_view more_above_svg() { return kMoreAbove; }
std::string_view more_below_svg() { return kMoreBelow; }

}  // namespace kz::hud::icon
