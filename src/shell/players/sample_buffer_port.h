#pragma once
// SampleBufferPort: the `sample_buffer` video port over SampleBufferPresenter. It makes one presenter per
// PlaySampleBuffer (replacing any earlier one), gives it the core's stashed demuxer and audio decoder,
// SDL sound, its own reader and feeder threads and the GUI queue, reports to the core through the model's
// handle, and ticks it once per display frame from a timer while it plays.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>

#include "playback/sample_buffer_presenter.h"
#include "playback/session_audio.h"
#include "shell/players/audio_ports.h"
#include "shell/ports/media_ports.h"

namespace kz::shell {

class CoreModel;

class SampleBufferPort final : public QObject, public VideoPort {
public:
    explicit SampleBufferPort(std::shared_ptr<playback::MediaStashes> stashes, OutputFactory make_output = {});
    ~SampleBufferPort() override;

    void bind(CoreModel& model) { model_ = &model; }

    bool active() const override { return presenter_ != nullptr; }
    std::uint64_t session() const override { return presenter_ ? presenter_->session() : 0; }
    void play_sample_buffer(std::uint64_t session, bool muted, double start) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void seek_by(std::uint64_t generation, std::int64_t milliseconds) override;
    void step(bool forward) override;
    void set_muted(bool muted) override;
    void relayout() override;
    void select_audio_track(std::size_t row) override;

    double duration() const override;
    // The scrubber's seek: exact, or with an infinite tolerance (a drag) the key frame before.
    void seek_to(double seconds, double tolerance) override;
    std::optional<std::int64_t> active_audio_stream() const override;
    playback::SampleBufferPresenter* presenter() const { return presenter_.get(); }

private:
    void wake_and_drain();
    // The frame timer runs while the presenter has something to do; it rests while the video stands still.
    void keep_ticking();

    std::shared_ptr<playback::MediaStashes> stashes_;
    OutputFactory make_output_;
    CoreModel* model_ = nullptr;
    std::shared_ptr<playback::SampleBufferPresenter> presenter_;
    QTimer frames_;
};

}  // namespace kz::shell
