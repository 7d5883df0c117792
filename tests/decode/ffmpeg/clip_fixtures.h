#pragma once
// Small media clips for the FFmpeg layer's tests, written by the ffmpeg command into one temporary folder
// per test program (removed at exit), each made once on first use. All are tiny (64 x 48 pictures, a few
// seconds of sound at most) so the whole set takes about a second to make.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kz::testing {

enum class Clip {
    Rot90Mp4,     // H.264 64 x 48, 10 fps, 0.5 s, display rotation 90° clockwise
    Rot270Mp4,    // the same turned 270°
    PlainMkv,     // the same without rotation, in Matroska
    TracksMkv,    // video, AAC mono "eng" default, AC-3 stereo "fre" commentary titled " Director ", ASS "pt-BR" forced
    MovTextMp4,   // video and a mov_text subtitle ("eng")
    CoverArtMp3,  // MP3 with a PNG cover (attached picture)
    CoverFirstMkv,  // MJPEG stream first, the H.264 movie second
    Sd720x576,      // one H.264 frame, 720 x 576, colour unspecified
    PqHevc,         // 10-bit HEVC, 64 x 64, BT.2020 PQ, with mastering metadata in the bitstream
    HlgHevc,        // 10-bit HEVC, 64 x 64, BT.2020 HLG
    LosslessMkv,    // 50 lossless H.264 frames of 320 x 240, about 400 KB: more than FFmpeg buffers at once
};

class ClipFolder {
public:
    static ClipFolder& get() {
        static ClipFolder folder;
        return folder;
    }

    const std::filesystem::path& root() const { return root_; }

    // The clip's path, made on first use; an empty path (and a test failure) when ffmpeg failed.
    std::filesystem::path path(Clip clip) {
        std::lock_guard lock(mutex_);
        if (const auto it = made_.find(clip); it != made_.end()) return it->second;
        std::filesystem::path p = make(clip);
        made_[clip] = p;
        return p;
    }

    std::shared_ptr<const std::vector<std::uint8_t>> bytes(Clip clip) { return read_file(path(clip)); }

    // A clip named `name` made once by running the commands in order in the folder: each is an argument
    // list for ffmpeg, or a shell command after "sh:". An empty path (and a test failure) when one failed.
    // The folder is shared by every test in the program, so a name asked for again with other commands is
    // a test failure too: the clip already there is not the one the caller described.
    std::filesystem::path made(const std::string& name, const std::vector<std::string>& commands) {
        std::lock_guard lock(mutex_);
        if (const auto it = named_.find(name); it != named_.end()) {
            if (it->second.commands == commands) return it->second.path;
            ADD_FAILURE() << "clip " << name << " was already made by other commands: give this one its own name";
            return {};
        }
        bool ok = true;
        for (const std::string& c : commands) {
            if (!ok) break;
            ok = c.rfind("sh:", 0) == 0 ? shell(c.substr(3)) : run(c);
        }
        std::filesystem::path p = ok ? root_ / name : std::filesystem::path();
        named_[name] = {commands, p};
        return p;
    }

    static std::shared_ptr<const std::vector<std::uint8_t>> read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                 std::istreambuf_iterator<char>());
    }

    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const auto p = root_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    ClipFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kz_ffmpeg_XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    ~ClipFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    bool run(const std::string& args) const {
        const std::string cmd =
            "cd '" + root_.string() + "' && ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
        const int rc = std::system(cmd.c_str());
        EXPECT_EQ(rc, 0) << cmd;
        return rc == 0;
    }

    bool shell(const std::string& command) const {
        const std::string cmd = "cd '" + root_.string() + "' && " + command;
        const int rc = std::system(cmd.c_str());
        EXPECT_EQ(rc, 0) << cmd;
        return rc == 0;
    }

    std::filesystem::path make(Clip clip) {
        const std::string small = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 ";
        const std::string hevc_pq =
            "-f lavfi -i testsrc2=size=64x64:rate=10:duration=0.2 -c:v libx265 -pix_fmt yuv420p10le -tag:v hvc1 ";
        bool ok = false;
        std::string name;
        switch (clip) {
            case Clip::Rot90Mp4:
            case Clip::Rot270Mp4: {
                name = clip == Clip::Rot90Mp4 ? "rot90.mp4" : "rot270.mp4";
                // FFmpeg 5.1 writes a display matrix only when the rotation is set on a stream copy, and its
                // "rotate" tag counts counter-clockwise.
                const std::string angle = clip == Clip::Rot90Mp4 ? "-90" : "90";
                ok = run(small + "-c:v libx264 -pix_fmt yuv420p plain_" + name) &&
                     run("-i plain_" + name + " -c copy -metadata:s:v:0 rotate=" + angle + " " + name);
                break;
            }
            case Clip::PlainMkv:
                name = "plain.mkv";
                ok = run(small + "-c:v libx264 -pix_fmt yuv420p " + name);
                break;
            case Clip::TracksMkv:
                name = "tracks.mkv";
                write_ass();
                ok =
                    run("-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
                        "-f lavfi -i sine=frequency=660:duration=1:sample_rate=48000 -i s.ass "
                        "-map 0 -map 1 -map 2 -map 3 -c:v libx264 -c:a:0 aac -c:a:1 ac3 -ac:a:1 2 -c:s ass "
                        "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fre "
                        "-metadata:s:a:1 'title= Director ' -metadata:s:s:0 language=pt-BR "
                        "-disposition:a:0 default -disposition:a:1 comment -disposition:s:0 forced " +
                        name);
                break;
            case Clip::MovTextMp4:
                name = "subs.mp4";
                write_ass();
                ok =
                    run("-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -i s.ass -map 0 -map 1 -c:v libx264 "
                        "-c:s mov_text -metadata:s:s:0 language=eng " +
                        name);
                break;
            case Clip::CoverArtMp3:
                name = "cover.mp3";
                ok = run("-f lavfi -i color=red:size=16x16 -frames:v 1 cover.png") &&
                     run("-f lavfi -i sine=duration=0.5 -i cover.png -map 0 -map 1 -c:a libmp3lame -c:v png "
                         "-disposition:v attached_pic " +
                         name);
                break;
            case Clip::CoverFirstMkv:
                name = "cover_first.mkv";
                ok = run("-f lavfi -i color=red:size=16x16 -frames:v 1 cover_first.png") &&
                     run("-i cover_first.png " + small + "-map 0 -map 1 -c:v:0 mjpeg -c:v:1 libx264 " + name);
                break;
            case Clip::LosslessMkv:
                name = "lossless.mkv";
                ok = run("-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast -qp 0 " +
                         name);
                break;
            case Clip::Sd720x576:
                name = "sd.mp4";
                ok = run("-f lavfi -i testsrc2=size=720x576:rate=10 -frames:v 1 -c:v libx264 -pix_fmt yuv420p " + name);
                break;
            case Clip::PqHevc:
                name = "pq.mp4";
                ok = run(hevc_pq +
                         "-x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
                         "master-display='G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)':"
                         "max-cll=1000,400 -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc " +
                         name);
                break;
            case Clip::HlgHevc:
                name = "hlg.mp4";
                ok = run(hevc_pq +
                         "-x265-params log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc "
                         "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc " +
                         name);
                break;
        }
        return ok ? root_ / name : std::filesystem::path();
    }

    void write_ass() const {
        write("s.ass",
              "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 48\n\n[V4+ Styles]\n"
              "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
              "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
              "MarginL, MarginR, MarginV, Encoding\n"
              "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,"
              "10,10,1\n\n[Events]\n"
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:00.20,0:00:00.70,Default,,0,0,0,,Hello, {\\i1}big\\i0\\Nworld\n");
    }

    std::filesystem::path root_;
    std::mutex mutex_;
    std::map<Clip, std::filesystem::path> made_;
    struct Named {
        std::vector<std::string> commands;
        std::filesystem::path path;
    };
    std::map<std::string, Named> named_;
};

inline std::filesystem::path clip_path(Clip clip) { return ClipFolder::get().path(clip); }

}  // namespace kz::testing
