/*
 * Runs session audio players for two adapters, one opening its sound from the stash by session
 * number, the other from a file path. Both give an opener to a slot, which stops the old player,
 * raises its generation and builds a new player with a fresh output and decoder queue. Without a
 * player, the adapters' controls do nothing and their queries come back empty or zero.
 */
#include "shell/players/audio_ports.h"

#include <cstdio>
#include <utility>

#include <QDBusConnection>

#include "common/trace.h"
#include "shell/players/gui_queue.h"

namespace kz::shell {
namespace {

constexpr int kRefillMs = 100;  // well inside the 0.75 s the reads keep ahead

void warn_line(std::string_view text) {
    // The copy also supplies the terminating zero that fputs needs and a string_view may lack.
    const std::string line = std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

// A failure is not passed on to the caller: the reason goes to stderr and a NullOutput takes the
// device's place.
std::unique_ptr<audio::AudioOutput> default_output() {
    auto sdl = audio::make_sdl_output();
    if (sdl) return std::move(*sdl);
    warn_line(sdl.error());
    auto none = std::make_unique<audio::NullOutput>();
    none->set_no_device(true);
    return none;
}

// An empty factory, as the default argument gives, selects default_output.
AudioPlayerSlot::AudioPlayerSlot(OutputFactory make_output)
    : make_output_(make_output ? std::move(make_output) : OutputFactory(default_output)) {
    refill_.setInterval(kRefillMs);
    QObject::connect(&refill_, &QTimer::timeout, this, [this] {
        if (player_) player_->top_up();
    });
}

void AudioPlayerSlot::watch_sleep() {
    // At the first sound, not at start-up: the system bus is no business of the first picture.
    if (std::exchange(watching_sleep_, true)) return;
    // The flag is already set, so a bus that cannot be reached is tried once per slot and not at
    // every start.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // SLOT matches by signature text, so prepare_for_sleep must stay a slot taking one bool.
    bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                "PrepareForSleep", this, SLOT(prepare_for_sleep(bool)));
}

AudioPlayerSlot::~AudioPlayerSlot() { stop(); }

void AudioPlayerSlot::start(std::uint64_t session, bool muted, std::function<playback::AudioHandle()> open) {
    stop();
    watch_sleep();
    // stop() leaves the number alone when there was no player, so it is raised here too. A first
    // start goes from 0 to 1; a restart then goes to 2 in stop() and 3 here.
    ++*generation_;
    playback::SessionAudioDeps deps;
    deps.output = make_output_();
    deps.decoder_queue = std::make_shared<playback::SerialQueue>();
    deps.main = &gui_queue();
    deps.open = std::move(open);
    deps.trace = [](std::string_view text) { trace(text); };
    deps.warn = warn_line;
    player_ = playback::SessionAudioPlayer::create(session, muted, std::move(deps));
    refill_.start();
}

void AudioPlayerSlot::stop() {
    if (!player_) return;
    // Raised before the player is stopped, so that a completion arriving during the stop already
    // counts as stale.
    ++*generation_;
    refill_.stop();
    player_->stop();
    player_.reset();
}

void AudioPlayerSlot::prepare_for_sleep(bool sleeping) {
    if (!sleeping && player_) player_->reprime("wake");
}

// --- session audio ---

SessionAudioAdapter::SessionAudioAdapter(std::shared_ptr<playback::MediaStashes> stashes, OutputFactory make_output)
    : stashes_(std::move(stashes)), slot_(std::move(make_output)) {}

void SessionAudioAdapter::start(std::uint64_t session, bool muted) {
    // The opener holds its own reference to the stashes, so it does not depend on the adapter when
    // the player runs it.
    slot_.start(session, muted, [stashes = stashes_, session] {
        return playback::open_stashed_session_audio(stashes->audio, session);
    });
}

void SessionAudioAdapter::stop() {
    // Has to come before slot_.stop(), which releases the player that knows the session number.
    if (auto* p = slot_.player()) stashes_->audio.drop(p->session());  // an entry the player never took
    slot_.stop();
}

void SessionAudioAdapter::pause() {
    if (auto* p = slot_.player()) p->pause();
}

void SessionAudioAdapter::resume() {
    if (auto* p = slot_.player()) p->resume();
}

void SessionAudioAdapter::seek(double seconds) {
    if (auto* p = slot_.player()) p->seek(seconds);
}

void SessionAudioAdapter::set_muted(bool muted) {
    if (auto* p = slot_.player()) p->set_muted(muted);
}

std::uint64_t SessionAudioAdapter::session() const { return slot_.player() ? slot_.player()->session() : 0; }

void SessionAudioAdapter::top_up() {
    if (auto* p = slot_.player()) p->top_up();
}

std::pair<std::uint8_t, double> SessionAudioAdapter::sample() {
    auto* p = slot_.player();
    if (!p) return {0, 0.0};
    const playback::AudioSample s = p->sample();
    return {s.state, s.seconds};
}

std::optional<std::int64_t> SessionAudioAdapter::active_stream() const {
    return slot_.player() ? slot_.player()->active_stream() : std::nullopt;
}

// Callers cannot count on `then`: it is not called without a player, nor after the player has been
// replaced or stopped.
void SessionAudioAdapter::switch_track(std::int64_t ff_stream, std::function<void(bool)> then) {
    auto* p = slot_.player();
    if (!p) return;
    p->switch_track(ff_stream, [cell = slot_.generation_cell(), generation = slot_.generation(),
                                then = std::move(then)](bool ok) {
        // A completion for a replaced or stopped player reports nothing.
        const auto now = cell.lock();
        // The lock is empty once the slot is gone. Otherwise a switch asked for at generation 3 is
        // ignored if a stop has since made it 4.
        if (!now || *now != generation) return;
        then(ok);
    });
}

// --- motion-photo sound ---

LiveAudioAdapter::LiveAudioAdapter(OutputFactory make_output) : slot_(std::move(make_output)) {}

void LiveAudioAdapter::start(const std::string& path, double start_seconds) {
    // This sound uses no stash, so the session number is a plain 0. The path is copied because the
    // player keeps the opener.
    slot_.start(0, false, [path] {
        return playback::open_session_audio(decode::ffmpeg::VideoInput::from_path(std::filesystem::path(path)));
    });
    if (auto* p = slot_.player()) {
        // The seek comes before the resume, so that playback is not first set going from the
        // clip's beginning.
        if (start_seconds > 0) p->seek(start_seconds);
        p->resume();
    }
}

void LiveAudioAdapter::pause() {
    if (auto* p = slot_.player()) p->pause();
}

void LiveAudioAdapter::resume() {
    if (auto* p = slot_.player()) p->resume();
}

}  // namespace kz::shell
