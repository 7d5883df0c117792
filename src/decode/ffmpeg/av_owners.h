#pragma once
// Owners of FFmpeg's objects: a std::unique_ptr whose deleter frees each kind the way FFmpeg frees it.
//
// The freeing functions are defined out of line, in the FFmpeg plugin (av_owners.cpp), never inline here:
// code outside the plugin (the shell's players, tests, benches) may then hold and drop these pointers
// through the plugin's call stubs without linking FFmpeg itself.

#include <memory>

struct AVBufferRef;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace kz::decode::ffmpeg {

void dispose(AVBufferRef* b);        // av_buffer_unref
void dispose(AVCodecContext* c);     // avcodec_free_context
void dispose(AVDictionary* d);       // av_dict_free
void dispose(AVFormatContext* f);    // avformat_close_input: an opened input; its I/O context is the caller's
void dispose(AVIOContext* io);       // a context over our own reader, with the buffer it holds at the end
void dispose(AVFrame* f);            // av_frame_free
void dispose(AVPacket* p);           // av_packet_free
void dispose(SwrContext* s);         // swr_free
void dispose(SwsContext* s);         // sws_freeContext

struct Dispose {
    template <class T>
    void operator()(T* p) const {
        dispose(p);
    }
};

template <class T>
using AvPtr = std::unique_ptr<T, Dispose>;

using BufferRef = AvPtr<AVBufferRef>;
using CodecContextPtr = AvPtr<AVCodecContext>;
using DictPtr = AvPtr<AVDictionary>;
using FormatContextPtr = AvPtr<AVFormatContext>;
using IoContextPtr = AvPtr<AVIOContext>;
using FramePtr = AvPtr<AVFrame>;
using PacketPtr = AvPtr<AVPacket>;
using ResamplerPtr = AvPtr<SwrContext>;
using ScalerPtr = AvPtr<SwsContext>;

}  // namespace kz::decode::ffmpeg
