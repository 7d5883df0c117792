// The track catalog of an open input, read from FFmpeg's streams (the rest of the catalog is in
// track_catalog.cpp, which needs no FFmpeg).
#include "decode/ffmpeg/track_catalog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <algorithm>

#include "common/ascii_text.h"
#include "common/utf8.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {
namespace {

// Keeps a missing tag apart from an empty one: no entry gives nullopt, while an entry with an
// empty value gives an empty string, so a caller that minds blank text has to test for it.
std::optional<std::string> dict_text(AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);  // keys match regardless of case
    if (!e || !e->value) return std::nullopt;
    return utf8_lossy(e->value);
}

}  // namespace

namespace tracks {

// Walks the streams once and sorts audio and subtitle streams into their two sets, each in the
// container's stream order.
MediaTrackCatalog catalog_from_input(const FfInput& input, std::uint64_t owner) {
    MediaTrackCatalog catalog;
    catalog.owner = owner;
    std::vector<std::uint64_t> noted;  // stream indexes, each its track's locator
    const AVFormatContext* ctx = input.ctx();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        const AVCodecParameters* par = s->codecpar;
        const bool is_audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
        // Skipped streams still use up an index, so ids may have gaps: video 0, audio 1, subtitle
        // 2 gives ids 1 and 2.
        if (!is_audio && par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;

        MediaTrack t;
        const char* name = avcodec_get_name(par->codec_id);
        t.codec_name = name ? utf8_lossy(name) : std::string();
        if (const auto lang = dict_text(s->metadata, "language")) t.language = normalize_lang(*lang);
        // A title of blanks alone counts as no title and leaves the field unset.
        if (const auto title = dict_text(s->metadata, "title"); title && !trim_ascii(*title).empty())
            t.title = std::string(trim_ascii(*title));
        if (is_audio) {
            // The profile goes to the label for DTS alone, and only when FFmpeg knows it;
            // otherwise nullopt is passed.
            const bool dts_profile = t.codec_name == "dts" && par->profile != FF_PROFILE_UNKNOWN;
            t.label = audio_codec_display(t.codec_name, dts_profile ? std::optional<int>(par->profile) : std::nullopt);
            AudioDetails a;
            // An unspecified order gives a channel count without speaker positions, so there is no
            // layout to name.
            if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
                char text[128] = {};
                const int n = av_channel_layout_describe(&par->ch_layout, text, sizeof text);
                // The result is the size the whole text needs, so a value above 128 means the
                // buffer holds a cut description, which is dropped.
                if (n >= 1 && n <= 128 && text[0] != '\0') a.channel_layout = utf8_lossy(text);
            }
            a.sample_rate = par->sample_rate < 0 ? 0u : static_cast<std::uint32_t>(par->sample_rate);
            const int channels = par->ch_layout.nb_channels;
            // Clamped before narrowing, since 65536 would otherwise wrap to 0 channels.
            a.channels = static_cast<std::uint16_t>(std::clamp(channels, 0, 65535));
            t.audio = std::move(a);
            t.kind = 0;
        } else {
            t.label = subtitle_codec_display(t.codec_name);
            t.capability = subtitle_capability(t.codec_name);
            t.kind = 1;
        }
        t.flags = {.is_default = (s->disposition & AV_DISPOSITION_DEFAULT) != 0,
                   .forced = (s->disposition & AV_DISPOSITION_FORCED) != 0,
                   .commentary = (s->disposition & AV_DISPOSITION_COMMENT) != 0,
                   .hearing_impaired = (s->disposition & AV_DISPOSITION_HEARING_IMPAIRED) != 0,
                   .audio_description = (s->disposition & AV_DISPOSITION_VISUAL_IMPAIRED) != 0};
        t.owner = owner;
        // The id is FFmpeg's own stream index, which is what the FfStream locator set below
        // carries.
        t.id = static_cast<std::uint64_t>(s->index);
        noted.push_back(t.id);
        (is_audio ? catalog.audio : catalog.subtitles).tracks.push_back(std::move(t));
    }
    const auto count = [](TrackSet& set) {
        // The count stops at 65535, though the vector keeps all its tracks.
        set.total = static_cast<std::uint16_t>(std::min<std::size_t>(set.tracks.size(), 65535));
        set.state = 0;
    };
    count(catalog.audio);
    count(catalog.subtitles);
    for (const std::uint64_t id : noted) catalog.set_locator(id, TrackLocator{TrackLocator::FfStream{id}});
    return catalog;
}

}  // namespace tracks

}  // namespace kz::decode::ffmpeg
