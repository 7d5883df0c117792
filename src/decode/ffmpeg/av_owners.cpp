/*
 * Hands each FFmpeg object to its matching free call; those that take a pointer's address clear
 * only the local parameter, so the owner must drop its own copy.
 */
#include "decode/ffmpeg/av_owners.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kz::decode::ffmpeg {

void dispose(AVBufferRef* b) { av_buffer_unref(&b); }

void dispose(AVCodecContext* c) { avcodec_free_context(&c); }

void dispose(AVDictionary* d) { av_dict_free(&d); }

void dispose(AVFormatContext* f) { avformat_close_input(&f); }

void dispose(AVIOContext* io) {
    // FFmpeg may have swapped the buffer it was given for one of its own.
    av_freep(&io->buffer);
    // Freeing the context does not free its buffer, so the buffer has to go first, while io can
    // still be read.
    avio_context_free(&io);
}

void dispose(AVFrame* f) { av_frame_free(&f); }

void dispose(AVPacket* p) { av_packet_free(&p); }

void dispose(SwrContext* s) { swr_free(&s); }

void dispose(SwsContext* s) { sws_freeContext(s); }

}  // namespace kz::decode::ffmpeg
