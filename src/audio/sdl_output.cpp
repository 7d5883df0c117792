// SdlOutput: the desktop's default device (PulseAudio, PipeWire or ALSA, whichever SDL finds; the dummy
// driver when SDL_AUDIODRIVER=dummy), float32 in callback mode with 512-frame buffers. SDL converts to
// whatever the device wants. SDL reports no latency, so it is estimated as two buffers: the one the
// device plays and the one the backend holds.
#include <SDL.h>
#include <dlfcn.h>

#include <mutex>

#include "audio/sdl_table.h"
#include "common/plugin_loader.h"

namespace kz::audio {
namespace {

constexpr std::uint16_t kBufferFrames = 512;

std::string sdl_words(std::string_view what) {
    const char* why = SDL_GetError();
    return std::string(what) + ": " + (why && *why ? why : "unknown error");
}

std::mutex& audio_mutex() {
    static std::mutex mutex;
    return mutex;
}
int open_devices = 0;  // under audio_mutex()

// ALSA writes its own diagnostics to standard error while SDL probes for a device (nine lines on a
// machine without a sound card). The program says what went wrong in one line of its own, so ALSA's
// are silenced, when SDL would load ALSA at all.
extern "C" void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
    static const bool done = [] {
        void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!alsa) return false;  // SDL will not find it either
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
        if (set) set(&quiet_alsa);
        return true;  // the library stays loaded, so the handler stays set
    }();
    (void)done;
}

// SDL's audio subsystem, brought up on first use. It stays up while a device is open; when no device
// could be opened it goes down again, so the next open chooses a driver afresh (a sound server may have
// started since).
[[nodiscard]] std::expected<void, std::string> ensure_audio() {
    if (SDL_WasInit(SDL_INIT_AUDIO)) return {};
    // The program has its own signal handling; SDL must not install any.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    silence_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(sdl_words("no audio device"));
    return {};
}

std::int64_t steady_ns() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

class SdlOutput final : public AudioOutput {
public:
    ~SdlOutput() override { close(); }

    [[nodiscard]] std::expected<void, std::string> open(Format format, PullFn pull) override {
        close();
        std::lock_guard lock(audio_mutex());
        if (auto up = ensure_audio(); !up) return up;
        if (format.rate == 0 || format.rate > static_cast<std::uint32_t>(INT32_MAX) || format.channels == 0 ||
            format.channels > 8)
            return std::unexpected("audio format refused: " + std::to_string(format.rate) + " Hz, " +
                                   std::to_string(format.channels) + " channels");
        pull_ = std::move(pull);
        format_ = format;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.rate);
        want.format = AUDIO_F32SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = kBufferFrames;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        frames_ = 0;
        at_ns_ = steady_ns();
        last_full_ = false;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to what the device takes
        if (device_ == 0) {
            pull_ = nullptr;
            std::string why = sdl_words("audio device open failed");
            if (open_devices == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return std::unexpected(std::move(why));
        }
        ++open_devices;
        buffer_frames_ = have.samples ? have.samples : kBufferFrames;
        return {};
    }

    void close() override {
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);  // waits for the callback to finish
        device_ = 0;
        std::lock_guard lock(audio_mutex());
        --open_devices;
        running_ = false;
        pull_ = nullptr;
    }

    void start() override {
        if (device_ == 0) return;
        SDL_PauseAudioDevice(device_, 0);
        running_ = true;
    }

    // SDL takes the device lock to set the flag, and the audio thread holds that lock while it runs the
    // callback; once this returns the callback is not running and plays only silence until start.
    void pause() override {
        if (device_ == 0) return;
        SDL_PauseAudioDevice(device_, 1);
        running_ = false;
    }

    bool running() const override { return running_; }
    Consumed consumed() const override {
        return {frames_.load(), SteadyTime(std::chrono::nanoseconds(at_ns_.load())), last_full_.load()};
    }
    double latency_seconds() const override {
        return format_.rate ? 2.0 * buffer_frames_ / static_cast<double>(format_.rate) : 0.0;
    }
    std::uint32_t buffer_frames() const override { return buffer_frames_; }
    bool lost() const override { return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }
    std::string_view name() const override { return "sdl"; }

private:
    static void callback(void* self_ptr, Uint8* stream, int len) {
        auto* self = static_cast<SdlOutput*>(self_ptr);
        const std::size_t frame_bytes = sizeof(float) * self->format_.channels;
        const std::size_t frames = frame_bytes ? static_cast<std::size_t>(len) / frame_bytes : 0;
        auto* out = reinterpret_cast<float*>(stream);
        const std::size_t counted = self->pull_ ? self->pull_(out, frames) : 0;
        if (!self->pull_) SDL_memset(stream, 0, static_cast<std::size_t>(len));
        self->frames_.fetch_add(counted, std::memory_order_relaxed);
        self->last_full_.store(counted == frames, std::memory_order_relaxed);
        self->at_ns_.store(steady_ns(), std::memory_order_release);
    }

    PullFn pull_;
    Format format_;
    SDL_AudioDeviceID device_ = 0;
    std::uint32_t buffer_frames_ = kBufferFrames;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::int64_t> at_ns_{0};
    std::atomic<bool> last_full_{false};
    std::atomic<bool> running_{false};
};

std::unique_ptr<AudioOutput> make() { return std::make_unique<SdlOutput>(); }

constexpr SdlTable kTable{&make};

}  // namespace
}  // namespace kz::audio

KZ_PLUGIN_TABLE { return &kz::audio::kTable; }
