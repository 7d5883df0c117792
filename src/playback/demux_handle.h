#pragma once
// The sample-buffer path's pictures: when the bridge passes on PlaySampleBuffer it stashes the session's
// input for the shell's demux reader (beside the copy it stashes for the audio feeder), and the reader
// takes it on its own thread, opens the core's demuxer over it and drives it through an opaque handle
// with the free functions below. The conventions of session_audio.h hold here too: 0 is no handle and
// every function answers its fallback for it (codec 2, sizes 0, timestamps the smallest count, state 2,
// empty bytes), one thread uses a handle at a time, and failures reach the caller only as 0, empty or a
// state code, with one line on standard error.

#include <cstdint>
#include <limits>
#include <vector>

#include "decode/ffmpeg/video_demuxer.h"
#include "playback/session_audio.h"

namespace kz::playback {

using DemuxHandle = std::uintptr_t;

// Demuxer state codes of demux_state.
inline constexpr std::uint8_t kDemuxRunning = 0;
inline constexpr std::uint8_t kDemuxEnded = 1;
inline constexpr std::uint8_t kDemuxFailed = 2;

inline constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

// The record behind a demuxer handle: the demuxer and what the last read latched.
struct DemuxRecord {
    decode::ffmpeg::VideoDemuxer demuxer;
    std::int64_t packet_pts = kNoTimestamp;
    std::int64_t packet_dts = kNoTimestamp;
    std::int64_t packet_duration = 0;
    bool packet_is_key = false;
    std::uint8_t state = kDemuxRunning;
};

// Opens a demuxer over the stashed input of `session`; 0 when the slot holds another session or the open
// fails ("sample-buffer demux open failed: ..."; the entry then stays for another try).
DemuxHandle open_stashed_demux(InputStash& stash, std::uint64_t session);
std::uint8_t demux_codec(DemuxHandle handle);
std::uint32_t demux_width(DemuxHandle handle);
std::uint32_t demux_height(DemuxHandle handle);
// Bytes of one picture the stream decodes to, in its own pixel format; 0 without a handle or a size.
std::uint64_t demux_picture_bytes(DemuxHandle handle);
std::int32_t demux_time_base_num(DemuxHandle handle);
std::int32_t demux_time_base_den(DemuxHandle handle);
double demux_fps(DemuxHandle handle);
double demux_duration_secs(DemuxHandle handle);
std::int64_t demux_start_time_units(DemuxHandle handle);
std::int32_t demux_rotation(DemuxHandle handle);
std::uint8_t demux_nal_length_size(DemuxHandle handle);
bool demux_length_prefixed(DemuxHandle handle);
bool demux_has_audio(DemuxHandle handle);
std::vector<std::uint8_t> demux_extradata(DemuxHandle handle);
std::vector<std::uint8_t> demux_dovi_atom(DemuxHandle handle);
std::vector<std::uint8_t> demux_dovi_box(DemuxHandle handle);
std::uint8_t demux_dovi_profile(DemuxHandle handle);
// The white an HDR stream's pictures are tone-mapped against, as its poster's (1.0 = SDR white).
float demux_hdr_peak(DemuxHandle handle);
// The next packet's bytes (empty at the end, state 1, or on an error, state 2); its timestamps, duration
// and key flag are latched for the getters below.
std::vector<std::uint8_t> demux_read_packet(DemuxHandle handle);
std::int64_t demux_packet_pts(DemuxHandle handle);
std::int64_t demux_packet_dts(DemuxHandle handle);
std::int64_t demux_packet_duration(DemuxHandle handle);
bool demux_packet_is_key(DemuxHandle handle);
std::uint8_t demux_state(DemuxHandle handle);
// Goes to `seconds` (negative or NaN: 0); state 0 on success, also after the end, else 2.
void demux_seek(DemuxHandle handle, double seconds);
void demux_free(DemuxHandle handle);

}  // namespace kz::playback
