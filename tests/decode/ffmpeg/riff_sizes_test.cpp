/*
 * Checks that RIFF data whose chunk sizes claim more bytes than the file has is refused, that
 * real, cut and non-RIFF input passes, and that the walk over chunk headers stays bounded. Small
 * helpers build files byte by byte, so one size field can lie while the rest is right. The same
 * bad file then goes through the input and audio openers, by path and from memory, to show that
 * the refusal reaches their callers. The last test turns to FFmpeg's own allocation limit.
 */
#include "decode/ffmpeg/riff_sizes.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clip_fixtures.h"
#include "decode/ffmpeg/audio_decoder.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/ff_limits.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::ClipFolder;

std::string le32(std::uint32_t v) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

// Highest byte first, for RIFX sizes. The shift must stay signed, as the loop ends when it drops
// from 0 to -8.
std::string be32(std::uint32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

// Writes the true body size unless a claim is given. The pad byte after an odd body puts the next
// chunk on an even offset and is not counted: a body of 1 byte gives size 1 and 10 bytes in all.
std::string chunk(const std::string& tag, const std::string& body, std::optional<std::uint32_t> claim = {}) {
    std::string out = tag + le32(claim.value_or(static_cast<std::uint32_t>(body.size()))) + body;
    if (body.size() & 1) out += '\0';
    return out;
}

// PCM, mono, 8 kHz, 16-bit.
const std::string kFmt = chunk("fmt ", le32(0x00010001) + le32(8000) + le32(16000) + le32(0x00100002));

// The size counts the WAVE letters and the chunks but not the first 8 bytes: 48 for the 56-byte
// file below. The outer size is thus honest, and the lie sits in an inner chunk.
std::string wav(const std::string& chunks) { return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

// The smallest hostile file: a WAV whose LIST/INFO title claims 1.8 GB. It is 56 bytes.
std::string info_claim_wav() { return wav(kFmt + "LIST" + le32(1'900'000'000) + "INFO" + "INAM" + le32(1'800'000'000)); }

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(RiffSizes, RefusesAChunkThatClaimsMoreThanTheFile) {
    // Both lists are as long as their bodies; strf claims 1 GiB with no body behind it. The RIFF
    // size of 200 also passes the 172 bytes there are, yet the refusal is expected to name strf.
    const std::string avi_strf = "RIFF" + le32(200) + "AVI " +
                                 chunk("LIST", "hdrl" + chunk("avih", std::string(56, '\0')) +
                                                   chunk("LIST", "strl" + chunk("strh", std::string(56, '\0')) +
                                                                     "strf" + le32(1u << 30)));
    // Each error gives the path through the lists, and a bad list is reported before a bad tag
    // inside it. In the RIFX row the list size is big-endian but the tag size is little-endian:
    // its bytes FF FF FF 7F must read as 2147483647, not as 4294967167.
    const struct {
        const char* what;
        std::string file;
        std::string error;
    } cases[] = {
        {"INFO list of 1.9 GB", info_claim_wav(), "chunk 'LIST/INFO' claims 1900000000 bytes, the file has 56"},
        {"INFO list of ~4 GB", wav(kFmt + "LIST" + le32(0xFFFFFFF0) + "INFO" + "ISFT" + le32(0xFFFFFF00) + "x"),
         "chunk 'LIST/INFO' claims 4294967280 bytes, the file has 57"},
        {"INFO tag of 1.8 GB in a list of the right size", wav(kFmt + chunk("LIST", "INFOINAM" + le32(1'800'000'000))),
         "chunk 'LIST/INFO/INAM' claims 1800000000 bytes, the file has 56"},
        {"broadcast description before the sound", wav(kFmt + "bext" + le32(1'800'000'000) + std::string(8, 'a')),
         "chunk 'bext' claims 1800000000 bytes, the file has 52"},
        {"tags after the sound", wav(kFmt + chunk("data", std::string(16, '\0')) + "iXML" + le32(900'000'000)),
         "chunk 'iXML' claims 900000000 bytes, the file has 68"},
        {"codec set-up deep in an AVI header", avi_strf, "chunk 'LIST/hdrl/LIST/strl/strf' claims 1073741824 bytes"},
        {"big-endian RIFX", "RIFX" + be32(40) + "WAVE" + "fmt " + be32(16) + std::string(16, '\0') + "LIST" +
                                be32(12) + "INFO" + "INAM" + le32(0x7FFFFFFF),
         "chunk 'LIST/INFO/INAM' claims 2147483647 bytes"},
        {"list itself", wav(kFmt + "LIST" + le32(0x40000000) + "adtl"), "chunk 'LIST/adtl' claims 1073741824 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = bytes_of(c.file);
        auto checked = riff::check_chunk_sizes(bytes);
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
    }
    EXPECT_EQ(info_claim_wav().size(), 56u);
}

// A data chunk may claim more than is there, as in a cut recording or one whose length was never
// filled in, so the check must not treat it like a tag.
TEST(RiffSizes, PassesRealFilesAndRecordingsCutShort) {
    auto& clips = ClipFolder::get();
    const auto tagged = clips.made("tagged.wav", {"-f lavfi -i sine=duration=0.5 -metadata title=Song "
                                                  "-metadata artist=Someone -c:a pcm_s16le tagged.wav"});
    const auto avi = clips.made("clip.avi", {"-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -f lavfi -i "
                                             "sine=duration=1 -metadata title=Clip -c:v mjpeg -c:a pcm_s16le clip.avi"});
    ASSERT_FALSE(tagged.empty());
    ASSERT_FALSE(avi.empty());
    const auto whole_wav = *ClipFolder::read_file(tagged);
    const auto whole_avi = *ClipFolder::read_file(avi);
    std::string streamed = wav(kFmt + "data" + le32(0xFFFFFFFF) + std::string(64, '\0'));  // a live recording's header
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"tagged WAV", whole_wav},
        {"WAV cut in its sound", {whole_wav.begin(), whole_wav.begin() + whole_wav.size() / 2}},
        {"WAV streamed with an open-ended sound chunk", bytes_of(streamed)},
        {"AVI with a title", whole_avi},
        {"AVI cut in its frames", {whole_avi.begin(), whole_avi.begin() + whole_avi.size() / 2}},
        {"not RIFF", bytes_of("\x1a\x45\xdf\xa3 and the rest of a Matroska file")},
        {"RIFF header alone", bytes_of("RIFF")},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = riff::check_chunk_sizes(c.file);
        EXPECT_TRUE(checked) << checked.error();
    }
}

TEST(RiffSizes, ReadsABoundedNumberOfChunkHeaders) {
    std::string many;
    // Each list is 20 bytes and holds one empty chunk. At one read a header, the lists alone would
    // take 3 * kMaxChunks reads, so to keep the bound below the walk has to stop early, and
    // stopping still counts as a pass.
    for (int i = 0; i < 3 * riff::kMaxChunks; ++i) many += chunk("LIST", "junk" + chunk("JUNK", ""));
    const std::string file = wav(many);
    int reads = 0;
    auto checked = riff::check_chunk_sizes(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        ++reads;
        // Acts like a file read: nothing at or past the end, and a short count near it, so 8 bytes
        // asked for 3 before the end gives 3. The end is tested first because the unsigned
        // difference would wrap.
        const std::size_t n = offset >= file.size() ? 0 : std::min<std::size_t>(out.size(), file.size() - offset);
        std::memcpy(out.data(), file.data() + offset, n);
        return n;
    });
    EXPECT_TRUE(checked);
    EXPECT_LE(reads, 2 * riff::kMaxChunks + 2) << "one header read and one list type read a chunk at most";
}

TEST(RiffSizes, OpensRefuseTheHostileFileWhateverItsNameAndSource) {
    const std::string hostile = info_claim_wav();
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes_of(hostile));
    // The same bytes under a Matroska name must be refused too, so the check has to go by content
    // and not by extension.
    for (const std::string name : {"tiny.wav", "tiny.mkv"}) {
        const auto path = ClipFolder::get().write(name, hostile);
        for (const auto& input : {VideoInput::from_path(path), VideoInput::from_bytes(name, shared)}) {
            SCOPED_TRACE(input.display_name());
            auto opened = FfInput::open(input);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), "damaged file (" + input.display_name() +
                                          "): chunk 'LIST/INFO' claims 1900000000 bytes, the file has 56");
            auto audio = FfAudioDecoder::open_track(input, 2);
            ASSERT_FALSE(audio);
            EXPECT_EQ(audio.error(), opened.error());
        }
    }
}

TEST(RiffSizes, FfmpegAllocatesNoBlockOverTheCap) {
    ff_init();
    // A claim that passes every header check still gets no more than the cap.
    void* over = av_malloc(kMaxAllocBytes + 1);
    EXPECT_EQ(over, nullptr);
    av_free(over);
    // The largest frame a decoder may make under the pixel cap still fits.
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = AV_PIX_FMT_RGBA64LE;
    frame->width = 16384;
    // Integer division rounds down, so the frame has at most kMaxDecodePixels pixels. At 8 bytes a
    // pixel, one row is 131072 bytes before alignment.
    frame->height = static_cast<int>(kMaxDecodePixels / 16384);
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    av_frame_free(&frame);
}

}  // namespace
}  // namespace kz::decode::ffmpeg
