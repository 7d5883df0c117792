/*
 * Wraps a heap-allocated DemuxRecord in free functions that take its address as an integer handle.
 * Opening turns a session's stashed input into a record; after that, a read hands out the packet's
 * bytes and latches its timestamps and key flag in the record, where the packet getters find them
 * until the next successful read. Reads and seeks also set the state code, which tells an end from
 * an error when the bytes come back empty. Nothing here locks, so the caller must keep a handle's
 * calls, the free included, in one sequence.
 */
#include "playback/demux_handle.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "decode/ffmpeg/ff_plugin.h"

namespace kz::playback {
namespace {

using decode::ffmpeg::VideoDemuxer;

// The cast is valid just for a value that open_stashed_demux returned and demux_free has not yet
// deleted; callers test for 0 before they dereference.
DemuxRecord* record(DemuxHandle handle) { return reinterpret_cast<DemuxRecord*>(handle); }

void say(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

DemuxHandle open_stashed_demux(InputStash& stash, std::uint64_t session) {
    auto input = stash.copy_for(session);
    if (!input) return 0;
    if (auto ready = decode::ffmpeg::ff_available(); !ready) {
        say("sample-buffer demux open failed: " + ready.error() + "\n");
        return 0;
    }
    // A flag nobody else holds: the demuxer's own deadlines bound every call.
    auto demuxer = VideoDemuxer::open(*input, std::make_shared<std::atomic<bool>>(false));
    if (!demuxer) {
        say("sample-buffer demux open failed: " + demuxer.error() + "\n");
        return 0;
    }
    // The entry goes once the demuxer is open; the failures above return before this, which is
    // what leaves them a second try.
    stash.drop(session);
    // Ownership passes to the caller as a number, so nothing frees the record but demux_free. The
    // other fields keep their defaults: running, with no packet latched.
    return reinterpret_cast<DemuxHandle>(new DemuxRecord{std::move(*demuxer)});
}

std::uint8_t demux_codec(DemuxHandle handle) {
    return static_cast<std::uint8_t>(handle ? record(handle)->demuxer.codec() : decode::ffmpeg::VideoCodecKind::Other);
}

std::uint32_t demux_width(DemuxHandle handle) { return handle ? record(handle)->demuxer.facts().width : 0; }
std::uint32_t demux_height(DemuxHandle handle) { return handle ? record(handle)->demuxer.facts().height : 0; }
std::uint64_t demux_picture_bytes(DemuxHandle handle) { return handle ? record(handle)->demuxer.picture_bytes() : 0; }

std::int32_t demux_time_base_num(DemuxHandle handle) {
    return handle ? record(handle)->demuxer.facts().time_base.num : 0;
}

std::int32_t demux_time_base_den(DemuxHandle handle) {
    return handle ? record(handle)->demuxer.facts().time_base.den : 0;
}

double demux_fps(DemuxHandle handle) { return handle ? record(handle)->demuxer.facts().frame_rate : 0.0; }

double demux_duration_secs(DemuxHandle handle) {
    if (!handle) return 0.0;
    const auto& d = record(handle)->demuxer.facts().duration;
    // An unknown length gives 0.0 too, the same answer as no handle; a length of 1,500 ms gives
    // 1.5.
    return d ? std::chrono::duration<double>(*d).count() : 0.0;
}

std::int64_t demux_start_time_units(DemuxHandle handle) {
    // A stream without a start time answers kNoTimestamp rather than 0, because 0 is a real start.
    return handle ? record(handle)->demuxer.facts().start_time.value_or(kNoTimestamp) : kNoTimestamp;
}

std::int32_t demux_rotation(DemuxHandle handle) {
    // Whole turns are taken off: 450 gives 90 and 360 gives 0.
    return handle ? static_cast<std::int32_t>(record(handle)->demuxer.facts().rotation % 360) : 0;
}

std::uint8_t demux_nal_length_size(DemuxHandle handle) {
    return handle ? record(handle)->demuxer.nal_length_size() : 0;
}

bool demux_length_prefixed(DemuxHandle handle) { return handle && record(handle)->demuxer.length_prefixed(); }
bool demux_has_audio(DemuxHandle handle) { return handle && record(handle)->demuxer.facts().has_audio; }

std::vector<std::uint8_t> demux_extradata(DemuxHandle handle) {
    return handle ? record(handle)->demuxer.extradata() : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> demux_dovi_atom(DemuxHandle handle) {
    if (!handle || !record(handle)->demuxer.dovi()) return {};
    const auto& type = record(handle)->demuxer.dovi()->box_type;
    return {type.begin(), type.end()};
}

std::vector<std::uint8_t> demux_dovi_box(DemuxHandle handle) {
    if (!handle || !record(handle)->demuxer.dovi()) return {};
    const auto& payload = record(handle)->demuxer.dovi()->box_payload;
    return {payload.begin(), payload.end()};
}

float demux_hdr_peak(DemuxHandle handle) { return handle ? record(handle)->demuxer.hdr_peak() : 1.0f; }

std::uint8_t demux_dovi_profile(DemuxHandle handle) {
    if (!handle || !record(handle)->demuxer.dovi()) return 0;
    return record(handle)->demuxer.dovi()->profile;
}

std::vector<std::uint8_t> demux_read_packet(DemuxHandle handle) {
    if (!handle) return {};
    DemuxRecord& r = *record(handle);
    auto packet = r.demuxer.read_packet();
    // Two layers to test: the outer one holds an error, the inner one is empty at the end of the
    // stream. Both return before the latching below, so the getters still answer for the packet
    // before.
    if (!packet) {
        say("sample-buffer demux read failed: " + packet.error() + "\n");
        r.state = kDemuxFailed;
        return {};
    }
    if (!*packet) {
        r.state = kDemuxEnded;
        return {};
    }
    r.packet_pts = (*packet)->pts.value_or(kNoTimestamp);
    r.packet_dts = (*packet)->dts;
    r.packet_duration = (*packet)->duration;
    r.packet_is_key = (*packet)->key;
    r.state = kDemuxRunning;
    return std::move((*packet)->data);
}

std::int64_t demux_packet_pts(DemuxHandle handle) { return handle ? record(handle)->packet_pts : kNoTimestamp; }
std::int64_t demux_packet_dts(DemuxHandle handle) { return handle ? record(handle)->packet_dts : kNoTimestamp; }
std::int64_t demux_packet_duration(DemuxHandle handle) { return handle ? record(handle)->packet_duration : 0; }
bool demux_packet_is_key(DemuxHandle handle) { return handle && record(handle)->packet_is_key; }
std::uint8_t demux_state(DemuxHandle handle) { return handle ? record(handle)->state : kDemuxFailed; }

void demux_seek(DemuxHandle handle, double seconds) {
    if (!handle) return;
    DemuxRecord& r = *record(handle);
    // A seek that works also clears an earlier end or failure, so reading can go on. It leaves the
    // latched packet fields alone; they change with the next packet read.
    auto landed = r.demuxer.seek(seek_duration(seconds).first);
    if (landed) {
        r.state = kDemuxRunning;
        return;
    }
    say("sample-buffer demux seek failed: " + landed.error() + "\n");
    r.state = kDemuxFailed;
}

// Deleting the null pointer that 0 stands for does nothing. The caller must forget its handle
// afterwards, as DemuxReader does by exchanging it for 0.
void demux_free(DemuxHandle handle) { delete record(handle); }

}  // namespace kz::playback
