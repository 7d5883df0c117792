/*
 * Decodes single items from folders, in-memory sources and a real ZIP, and checks which road each
 * one takes: embedded preview, full decode, thumbnail, video poster or placeholder. The road shows
 * in the result, mostly in preview, width and source_width, so few checks look at pixels. Fixture
 * tests write their files to a temporary directory of their own, and an item's number is its place
 * in the list given to folder(). Special sources fail or count reads to show what happens to the
 * bytes. The later tests cover titles, ring and window sizes, cropping and the built-in artwork
 * without that directory.
 */
#include "engine/decode_item.h"

#include <fstream>

#include <gtest/gtest.h>

#include "../decode/anim_fixtures.h"
#include "../decode/ffmpeg/clip_fixtures.h"
#include "../source/zip_writer.h"
#include "engine/artwork.h"
#include "mem_source.h"
#include "source/archive_loader.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::MemSource;

// Shared by the tests that let a decode run to its end; the cancelled case makes a flag of its
// own.
const std::atomic<bool> kNotCancelled{false};

// A file that cannot be opened gives an empty vector and no error here, so a missing test picture
// shows up later as a failed decode.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A 400 x 200 picture with no EXIF block.
const std::string kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200"><rect width="400" height="200" fill="#c33"/></svg>)";

class DecodeItem : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string;
        // afterwards it holds the real path. Each test gets a new directory and can reuse file
        // names.
        std::string pattern = (fs::temp_directory_path() / "kz-decode-item-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path put(const std::string& name, const Bytes& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is returned.
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return dir_ / name;
    }
    // The paths need not exist: a test can list a missing file to provoke a read error.
    source::SharedSource folder(std::vector<fs::path> paths) {
        return std::make_shared<const source::FsSource>(std::move(paths));
    }

    fs::path dir_;
};

TEST_F(DecodeItem, EmbeddedPreviewOnlyForDisplayWithPreviewAllowed) {
    // 640 x 480 with a 160 x 120 EXIF thumbnail, orientation 6 (shown turned: 480 x 640).
    auto src = folder({put("IMG.JPEG", read_bytes(KZ_TEST_DATA "/decode/exif_thumb_160x120_orient6.jpg"))});

    // Preview allowed and purpose Display: both are needed for the quick road. The 160 x 120
    // thumbnail is turned by orientation 6 and becomes 120 wide, while the source size already
    // describes the full picture.
    auto quick = decode_item_for(src, 0, std::nullopt, true, Purpose::Display, kNotCancelled);
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->preview);
    EXPECT_EQ(quick->width, 120u);         // the thumbnail, turned
    EXPECT_EQ(quick->source_width, 480u);  // the whole image's shown size, from its frame header
    EXPECT_EQ(quick->source_height, 640u);

    // The same item with previews refused must be decoded whole, and its size is then the turned
    // 480 x 640.
    auto full = decode_item_for(src, 0, std::nullopt, false, Purpose::Display, kNotCancelled);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->preview);
    EXPECT_EQ(full->width, 480u);
    EXPECT_EQ(full->height, 640u);

    // A thumbnail takes the EXIF thumbnail itself, not the quick display path.
    auto thumb = decode_item_for(src, 0, decode::FitBox{512, 512}, true, Purpose::Thumbnail, kNotCancelled);
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(thumb->preview);
    // This tells the two preview roads apart: the thumbnail road reports the EXIF picture's own
    // width, 120, where the quick display road reported 480.
    EXPECT_EQ(thumb->source_width, 120u);
}

TEST_F(DecodeItem, ArchiveJpegWhosePrefixReadFailsDecodesInFull) {
    auto src =
        std::make_shared<const MemSource>(std::vector<MemSource::Item>{MemSource::Item{
                                              "album/IMG.jpg", read_bytes(KZ_TEST_DATA "/decode/exif_thumb_8x8.jpg")}},
                                          /*fail_prefix=*/true);
    // A preview is allowed, but the read of the first bytes fails. That must count as having no
    // preview and not as a decode error, so the whole entry is read and the full 640 wide picture
    // comes back.
    auto image = decode_item_for(src, 0, std::nullopt, true, Purpose::Display, kNotCancelled);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->preview);
    EXPECT_EQ(image->width, 640u);
}

TEST_F(DecodeItem, ThumbnailWithoutExifIsThePlainDecodeWithTheFit) {
    auto src = folder({put("wide.svg", Bytes(kSvg.begin(), kSvg.end()))});
    // 400 x 200 into a 100 x 100 box scales by 0.25 to 100 x 50: the shape is kept and the box is
    // not filled.
    auto thumb = decode_item_for(src, 0, decode::FitBox{100, 100}, true, Purpose::Thumbnail, kNotCancelled);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 100u);
    EXPECT_EQ(thumb->height, 50u);
    EXPECT_FALSE(thumb->animation);  // the thumbnail path does not look for animation
}

TEST_F(DecodeItem, VideosThatDoNotDecodeGetTheirPlaceholder) {
    // Three bytes are no MKV, so no frame can be had and the result depends on the name alone. The
    // label is the extension in capitals.
    auto on_disk = folder({put("clip.MKV", Bytes{1, 2, 3})});
    auto image = decode_item_cancellable(on_disk, 0, std::nullopt, true, kNotCancelled);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320u);
    EXPECT_EQ(image->height, 180u);
    EXPECT_EQ(image->format, "MKV");
    EXPECT_FALSE(image->preview);
    // 320 x 180 pixels of 4 bytes are 230,400. The first pixel is checked for the dark opaque
    // background.
    ASSERT_EQ(image->pixels.size(), 230'400u);
    EXPECT_EQ((Bytes{image->pixels.begin(), image->pixels.begin() + 4}), (Bytes{24, 24, 26, 255}));

    auto in_archive =
        std::make_shared<const MemSource>(std::vector<MemSource::Item>{MemSource::Item{"trip/movie.mp4", {}}});
    auto entry = decode_item_for(in_archive, 0, std::nullopt, true, Purpose::Display, kNotCancelled);
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->format, "MP4");
    // The same failure is marked differently by origin: in a folder the placeholder is final,
    // while for this archive entry it is a preview that something better may replace.
    EXPECT_TRUE(entry->preview);
}

// One small clip per container, the names the engine tells containers by.
struct ClipCase {
    const char* name;
    const char* args;     // ffmpeg output options
    bool posted_in_zip;   // FFmpeg posts the entry from memory; the rest wait for the file player
};
const ClipCase kClips[] = {
    {"a.mp4", "-c:v libx264", false},         {"b.mov", "-c:v libx264", false},
    {"c.mkv", "-c:v libx264", true},          {"d.webm", "-c:v libvpx -deadline realtime", true},
    {"e.avi", "-c:v mjpeg", false},           {"f.wmv", "-c:v wmv2", true},
    {"g.mpg", "-c:v mpeg2video", true},       {"h.mts", "-c:v libx264 -f mpegts", true},
    {"i.3gp", "-c:v libx264", false},
};

// Makes a test pattern of 64 x 48 at 10 frames a second for 0.5 s, so five frames. The file's
// extension picks the container unless args names one, as for the .mts clip. Callers treat an
// empty path as a clip that could not be made.
std::filesystem::path make_clip(const ClipCase& c) {
    return kz::testing::ClipFolder::get().made(
        c.name, {std::string("-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -pix_fmt yuv420p ") + c.args + " " + c.name});
}

TEST_F(DecodeItem, VideosInAFolderAndAZipGetPosters) {
    std::vector<fs::path> paths;
    std::vector<kz::testing::ZipItem> entries;
    for (const auto& c : kClips) {
        const auto clip = make_clip(c);
        ASSERT_FALSE(clip.empty()) << c.name;
        const Bytes bytes = read_bytes(clip);
        paths.push_back(put(c.name, bytes));
        // Method 0 stores the entry uncompressed, so the archive holds the same bytes as the file
        // in the folder.
        entries.push_back({.name = std::string("clips/") + c.name, .data = std::string(bytes.begin(), bytes.end()),
                           .method = 0});
    }
    auto on_disk = folder(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(kClips[i].name);
        // 64 x 48 into a 32 x 32 box is halved to 32 x 24, while source_width keeps the clip's own
        // 64. On disk this holds for each container, including those that get a placeholder inside
        // the ZIP.
        auto image = decode_item_cancellable(on_disk, i, decode::FitBox{32, 32}, true, kNotCancelled);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(image->width, 32u);  // a real frame fitted into the box, not the 320 x 180 placeholder
        EXPECT_EQ(image->height, 24u);
        EXPECT_EQ(image->source_width, 64u);
        EXPECT_FALSE(image->preview);
    }

    const fs::path zip = dir_ / "clips.zip";
    std::ofstream(zip, std::ios::binary) << kz::testing::ZipWriter::build(entries);
    auto opened = source::scan::open_archive(zip, std::nullopt);
    ASSERT_TRUE(opened);
    const source::SharedSource archive = opened->source;
    ASSERT_EQ(archive->len(), std::size(kClips));
    for (std::size_t i = 0; i < archive->len(); ++i) {
        const std::string name(archive->name(i));
        // The clip is looked up by name, so the test does not rely on the archive listing its
        // entries in the order of kClips.
        const auto* c = std::find_if(std::begin(kClips), std::end(kClips),
                                     [&](const ClipCase& k) { return name.ends_with(k.name); });
        ASSERT_NE(c, std::end(kClips)) << name;
        SCOPED_TRACE(name);
        auto image = decode_item_for(archive, i, std::nullopt, true, Purpose::Display, kNotCancelled);
        ASSERT_TRUE(image) << image.error().message;
        // A posted entry gives the real frame at its own size, as no fit box was passed, and it is
        // final. The others give the 320 x 180 placeholder, marked as a preview.
        if (c->posted_in_zip) {
            EXPECT_EQ(image->width, 64u);
            EXPECT_EQ(image->height, 48u);
            EXPECT_FALSE(image->preview);
        } else {
            EXPECT_EQ(image->width, 320u);
            EXPECT_TRUE(image->preview);
        }
    }
}

// An archive whose entries cannot be read.
class UnreadableSource final : public source::ItemSource {
public:
    std::size_t len() const override { return 1; }
    std::string_view name(std::size_t) const override { return "clip.mkv"; }
    // No path but a container: together these make the item an archive entry, so the decoder
    // cannot open a file and has to ask for bytes.
    std::optional<std::filesystem::path> path(std::size_t) const override { return std::nullopt; }
    std::optional<std::filesystem::path> container() const override { return "/archives/big.zip"; }
    source::IoResult<source::ByteBuffer> bytes(std::size_t) const override {
        return std::unexpected(source::IoError::make(source::IoErrorKind::Other, "entry is larger than the budget"));
    }
    // The prefix fails in the same way as the whole read, so nothing can be learned from the first
    // bytes either.
    source::IoResult<source::ByteBuffer> bytes_prefix(std::size_t i, std::size_t) const override { return bytes(i); }
    std::optional<std::uint64_t> size_hint(std::size_t) const override { return std::nullopt; }
    std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
    source::IoResult<source::ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        return std::unexpected(source::no_siblings());
    }
};

TEST_F(DecodeItem, VideoPosterFailuresShowThePlaceholder) {
    const auto mkv = make_clip(kClips[2]);
    ASSERT_FALSE(mkv.empty());
    // Item 0 is a good clip and item 1 is 500 bytes of value 9, which no player can open.
    auto src = folder({put("c.mkv", read_bytes(mkv)), put("broken.mp4", Bytes(500, 9))});
    {
        SCOPED_TRACE("cancelled: no placeholder taken for the final picture, nothing written");
        const std::atomic<bool> cancelled{true};
        // Both items are tried because cancelling must win over success and over failure alike. A
        // placeholder returned here would be kept as the item's final picture.
        for (const std::size_t item : {0, 1}) {
            ::testing::internal::CaptureStderr();
            auto image = decode_item_cancellable(src, item, std::nullopt, true, cancelled);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            ASSERT_FALSE(image);
            EXPECT_TRUE(image.error().is_cancelled());
        }
    }
    {
        SCOPED_TRACE("not a video: the file player's error is written, about the file opened");
        ::testing::internal::CaptureStderr();
        auto image = decode_item_cancellable(src, 1, std::nullopt, true, kNotCancelled);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string path = (dir_ / "broken.mp4").string();
        // The path appears twice: once from the poster code and once inside the player's own
        // message.
        EXPECT_TRUE(err.starts_with("video poster failed: " + path + ": couldn't open the video (" + path + "): ")) << err;
        EXPECT_EQ(err.find("motion photo"), std::string::npos) << "a plain MP4 is no motion photo: " << err;
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format, "MP4");
    }
    {
        SCOPED_TRACE("an archive entry that cannot be read");
        ::testing::internal::CaptureStderr();
        // Here the read fails before any player is involved, so the log line differs and names the
        // entry. The placeholder still comes back, as a preview.
        auto image = decode_item_cancellable(std::make_shared<const UnreadableSource>(), 0, std::nullopt, true,
                                             kNotCancelled);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("video poster read failed: clip.mkv: ")) << err;
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 320u);
        EXPECT_TRUE(image->preview);
    }
}

TEST_F(DecodeItem, ArchiveFilesInAFolderAreOneTransparentPixel) {
    // Two bytes are too few for a real archive, so the result cannot come from unpacking. TAR.GZ
    // is recognised as a double extension, and CBZ is labelled as the ZIP it is.
    auto src = folder({put("photos.tar.gz", Bytes{0x1f, 0x8b}), put("comic.CBZ", Bytes{'P', 'K'})});
    const struct {
        std::size_t item;
        std::string_view label;
    } cases[] = {{0, "TAR.GZ"}, {1, "ZIP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto image = decode_item_for(src, c.item, std::nullopt, false, Purpose::Display, kNotCancelled);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 1u);
        EXPECT_EQ(image->height, 1u);
        EXPECT_EQ(image->pixels, (Bytes{0, 0, 0, 0}));
        EXPECT_EQ(image->format, c.label);
    }
}

TEST_F(DecodeItem, StillsCarryTheirAnimationKindAndReadErrorsSaySo) {
    using decode::testing::GifFrame;
    // Two frames make the GIF an animation; the decode itself still returns a still and only notes
    // the kind.
    const Bytes gif = decode::testing::make_gif(
        2, 2, {GifFrame{0, 0, 2, 2, {1, 1, 1, 1}, 10}, GifFrame{0, 0, 2, 2, {2, 2, 2, 2}, 10}});
    // gone.png is listed but never written, so its read fails and the error must carry the "read
    // error: " prefix, which sets it apart from a decode failure.
    auto src = folder({put("anim.gif", gif), put("still.svg", Bytes(kSvg.begin(), kSvg.end())), dir_ / "gone.png"});

    auto animated = decode_item_cancellable(src, 0, std::nullopt, false, kNotCancelled);
    ASSERT_TRUE(animated);
    EXPECT_EQ(animated->animation, decode::AnimKind::Gif);
    auto still = decode_item_cancellable(src, 1, std::nullopt, false, kNotCancelled);
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->animation);
    auto missing = decode_item_cancellable(src, 2, std::nullopt, false, kNotCancelled);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("read error: ")) << missing.error().message;
}

// An item whose whole reads are counted, with the largest prefix asked for.
class CountingSource final : public source::ItemSource {
public:
    CountingSource(std::string name, Bytes bytes)
        : inner_(std::vector<MemSource::Item>{MemSource::Item{std::move(name), std::move(bytes)}}) {}
    std::size_t len() const override { return inner_.len(); }
    std::string_view name(std::size_t i) const override { return inner_.name(i); }
    std::optional<fs::path> path(std::size_t i) const override { return inner_.path(i); }
    std::optional<fs::path> container() const override { return inner_.container(); }
    // Counts the call and then passes it on, so the decoder sees an ordinary in-memory item. A
    // prefix read is recorded separately and does not raise this count.
    source::IoResult<source::ByteBuffer> bytes(std::size_t i) const override {
        ++whole_reads;
        return inner_.bytes(i);
    }
    source::IoResult<source::ByteBuffer> bytes_prefix(std::size_t i, std::size_t n) const override {
        largest_prefix = std::max(largest_prefix, n);
        return inner_.bytes_prefix(i, n);
    }
    std::optional<std::uint64_t> size_hint(std::size_t i) const override { return inner_.size_hint(i); }
    std::vector<std::string> sibling_names(std::size_t i) const override { return inner_.sibling_names(i); }
    source::IoResult<source::ByteBuffer> sibling_bytes(std::size_t i, std::string_view n) const override {
        return inner_.sibling_bytes(i, n);
    }
    // The interface's read methods are const, so the records they update have to be mutable.
    mutable std::atomic<int> whole_reads{0};
    mutable std::size_t largest_prefix = 0;

private:
    MemSource inner_;
};

// An item whose first bytes no decoder takes fails as "unsupported format" from its head alone, on every
// road (display, full resolution, thumbnail): the whole item is never read. One a decoder takes, or one
// of a format judged by its whole file, is read whole.
TEST_F(DecodeItem, AnItemNoDecoderTakesIsTurnedAwayFromItsHead) {
    // 8 MiB is far above the 256 KiB prefix limit checked below, so a large read cannot pass for a
    // look at the head.
    const Bytes zeros(8u << 20, 0);
    Bytes jpeg_start = zeros;
    // FF D8 FF is how a JPEG begins. The rest stays zero, so the signature matches although there
    // is no picture behind it.
    jpeg_start[0] = 0xFF, jpeg_start[1] = 0xD8, jpeg_start[2] = 0xFF;
    const struct {
        const char* name;
        // A reference, so that the 8 MiB are not copied for each row; zeros and jpeg_start must
        // outlive the table.
        const Bytes& bytes;
        bool whole_read;
    } cases[] = {
        {"a.jpg", zeros, false},
        {"deep/b.PNG", zeros, false},
        {"c.jpg", jpeg_start, true},  // claimed by its signature, so read whole
        {"d.tga", zeros, true},       // TGA has no signature: its decoder judges the whole file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<bool, Purpose> roads[] = {
            {true, Purpose::Display}, {false, Purpose::Display}, {true, Purpose::Thumbnail}};
        for (const auto& [allow_preview, purpose] : roads) {
            // A new source for each road starts the counts at zero; a shared one would carry a
            // whole read over to the next road.
            const auto src = std::make_shared<const CountingSource>(c.name, c.bytes);
            const auto image = decode_item_for(src, 0, decode::FitBox{64, 64}, allow_preview, purpose, kNotCancelled);
            // For rows read whole the outcome of the decode is left open, since only the reading
            // is under test there.
            if (!c.whole_read) {
                ASSERT_FALSE(image);
                EXPECT_EQ(clean_decode_reason(image.error()), "unsupported format");
            }
            EXPECT_EQ(src->whole_reads > 0, c.whole_read);
            EXPECT_LE(src->largest_prefix, 256u << 10);
        }
    }
}

TEST_F(DecodeItem, MetaNamesFilesRelativeToTheRoot) {
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "sub" / "a.svg") << kSvg;
    auto src = folder({dir_ / "sub" / "a.svg"});
    auto image = decode_item_cancellable(src, 0, std::nullopt, false, kNotCancelled);
    ASSERT_TRUE(image);
    // Set by hand to show that meta_for copies the note from the image.
    image->note = "lenient pass";
    const PhotoMeta meta = meta_for(*src, 0, dir_, *image);
    EXPECT_EQ(meta.name, "sub/a.svg");
    EXPECT_EQ(meta.format, "SVG");
    EXPECT_EQ(meta.width, 400u);
    EXPECT_EQ(meta.height, 200u);
    EXPECT_EQ(meta.note, "lenient pass");
    // The file is not below this root, so the name falls back to the last part of the path instead
    // of a chain of "..".
    EXPECT_EQ(meta_for(*src, 0, "/elsewhere", *image).name, "a.svg");
}

TEST(DecodeItemText, CleanReasonTitleAndRing) {
    // Outer spaces and quotes are stripped and the words inside are kept. In the titles below the
    // index counts from 0 but is shown from 1, so index 4 of 12 reads 5/12.
    EXPECT_EQ(clean_decode_reason(decode::DecodeError::msg(" \"bad header\" ")), "bad header");
    EXPECT_EQ(clean_decode_reason(decode::DecodeError::unsupported()), "unsupported format");
    EXPECT_EQ(title_for("a/b/c.png", 0, 3), "c.png (1/3)");
    EXPECT_EQ(title_for("plain.jpg", 4, 12), "plain.jpg (5/12)");

    // The capacity is 1,500,000,000 bytes divided by the slot size, rounded down and kept between
    // 4 and 64. 23,437,500 gives exactly 64 and one byte more gives 63; 33,177,600 gives 45.2, so
    // 45. A size of 0 must not be divided by and gives 64, and a huge size still gives 4.
    const struct {
        std::uint64_t slot_bytes;
        std::size_t capacity;
    } rings[] = {{0, 64},          {1, 64},          {23'437'500, 64}, {23'437'501, 63},
                 {33'177'600, 45}, {300'000'000, 5}, {300'000'001, 4}, {UINT64_MAX, 4}};
    for (const auto& r : rings) {
        SCOPED_TRACE(r.slot_bytes);
        EXPECT_EQ(ring_capacity(r.slot_bytes), r.capacity);
    }
    using W = std::pair<std::size_t, std::size_t>;
    // The pair is slots ahead and slots behind. With the current item they fill the ring: 50 + 13
    // + 1 = 64, 35 + 9 + 1 = 45, 2 + 1 + 1 = 4. Even a ring of 1 or 0 slots keeps one item ahead.
    EXPECT_EQ(window_for_capacity(64), (W{50, 13}));
    EXPECT_EQ(window_for_capacity(45), (W{35, 9}));
    EXPECT_EQ(window_for_capacity(4), (W{2, 1}));
    EXPECT_EQ(window_for_capacity(1), (W{1, 0}));
    EXPECT_EQ(window_for_capacity(0), (W{1, 0}));
}

// With two gaps of at least about 0.4 s, the window shrinks to what is reached in 6 s plus 2, with
// no fewer than 6 ahead and at most 2 behind. The shorter gap sets the pace: 450 ms gives 13.3,
// rounded up to 14, so 16 ahead. A result is never larger than the whole window, so {2, 1} stays.
TEST(PacedWindow, ReadsAheadWhatTheUserReachesSoon) {
    using W = std::pair<std::size_t, std::size_t>;
    using ms = std::chrono::milliseconds;
    const struct {
        const char* what;
        W whole;
        std::vector<std::chrono::nanoseconds> gaps;
        W window;
    } cases[] = {
        {"no move yet", {50, 13}, {}, {50, 13}},
        {"one gap cannot tell a pace", {50, 13}, {ms(1500)}, {50, 13}},
        {"a photo every 1.5 s", {50, 13}, {ms(1500), ms(1500)}, {6, 2}},
        {"slow, slower", {50, 13}, {ms(5000), ms(60000)}, {6, 2}},
        {"every 0.5 s: 12 in 6 s", {50, 13}, {ms(500), ms(700)}, {14, 2}},
        {"the quicker gap counts", {50, 13}, {ms(450), ms(3000)}, {16, 2}},
        {"one quick tap among slow ones", {50, 13}, {ms(1500), ms(120)}, {50, 13}},
        {"just under the paced gap", {50, 13}, {ms(399), ms(2000)}, {50, 13}},
        {"a small ring stays as it is", {2, 1}, {ms(1500), ms(1500)}, {2, 1}},
        {"no room behind", {35, 0}, {ms(1500), ms(1500)}, {6, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(paced_window(c.whole, c.gaps), c.window);
    }
}

// A 12 x 10 image: a soft halo (alpha 50) over columns 1..8 and rows 2..7, solid (alpha 255) over
// columns 3..5 and rows 4..5.
decode::DecodedImage halo_image() {
    decode::DecodedImage img;
    img.width = img.source_width = 12;
    img.height = img.source_height = 10;
    img.format = "WebP";
    img.pixels.assign(12 * 10 * 4, 0);
    // Writes alpha alone, the fourth byte of a pixel; colour stays 0 because the crop is checked
    // by alpha and size.
    auto set = [&](int x, int y, std::uint8_t a) { img.pixels[(y * 12 + x) * 4 + 3] = a; };
    for (int y = 2; y <= 7; ++y)
        for (int x = 1; x <= 8; ++x) set(x, y, 50);
    // Runs after the halo loop so that 255 replaces 50 where the two areas overlap.
    for (int y = 4; y <= 5; ++y)
        for (int x = 3; x <= 5; ++x) set(x, y, 255);
    return img;
}

TEST(DoorCrop, CentresOnTheSolidPartAndKeepsEveryVisiblePixel) {
    // Solid centre x: 4 and 4 (3 + 5 = 8); half width max(8 - 4, 4 - 1) = 4 -> columns 0..8.
    // Solid centre y: 4 and 5 (4 + 5 = 9); half height max(7 - 5, 4 - 2) = 2 -> rows 2..7.
    auto cropped = crop_door(halo_image());
    // Columns 0..8 are 9 and rows 2..7 are 6. Column 0 is transparent, but it is kept so that the
    // solid part sits in the middle.
    EXPECT_EQ(cropped.width, 9u);
    EXPECT_EQ(cropped.height, 6u);
    EXPECT_EQ(cropped.source_width, 9u);
    EXPECT_EQ(cropped.format, "WebP");
    // The pixel at (3, 4) keeps its column, as the box starts at 0, and moves up two rows: (2 * 9
    // + 3) * 4 + 3 = 87.
    EXPECT_EQ(cropped.pixels[((4 - 2) * 9 + 3) * 4 + 3], 255);  // the first solid pixel moved with the box

    auto clear = halo_image();
    std::fill(clear.pixels.begin(), clear.pixels.end(), 0);
    EXPECT_EQ(crop_door(clear).width, 12u);  // nothing visible: unchanged
}

TEST(Artwork, BothPicturesDecodeOnceAtTheirSizes) {
    EXPECT_EQ(door_webp().subspan(0, 4).size(), 4u);
    // A WebP file is a RIFF container, with "RIFF" and a length in its first 8 bytes and "WEBP" in
    // the next 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(door_webp().data()) + 8, 4), "WEBP");
    auto door = door_artwork();
    ASSERT_TRUE(door);
    EXPECT_EQ(door, door_artwork());  // shared, not decoded again
    EXPECT_LT(door->width, 1024u);    // the transparent margin is cropped away
    EXPECT_LT(door->height, 1024u);
    // The crop must set the source size as well; otherwise the door would claim the size it had
    // with its margin.
    EXPECT_EQ(door->width, door->source_width);

    auto picture = decode_error_artwork();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 742u);
    EXPECT_EQ(picture->height, 823u);
    EXPECT_EQ(picture->format, "WebP");
}

}  // namespace
}  // namespace kz::engine
