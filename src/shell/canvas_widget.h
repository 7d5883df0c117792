#pragma once
// The canvas the core draws into: a QOpenGLWidget with a 3.3 core context that is the renderer's
// GlHost. Its client (the core model; a bare renderer in tests) receives the host at the first
// initializeGL, every later change of pixel size or scale, one `render` per paintGL, and `detach`
// with the context current before the context goes (aboutToBeDestroyed, or the widget's end).
// Pointer, wheel, pinch and drop input go to the client in pixels from the top-left corner.
// Keys do not pass through here: the application's input filter takes them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QOpenGLWidget>
#include <QPoint>

#include "render/gl_host.h"
#include "shell/canvas_client.h"

namespace kz::shell {

class CanvasWidget final : public QOpenGLWidget, public render::GlHost {
public:
    explicit CanvasWidget(CanvasClient& client, QWidget* parent = nullptr);
    ~CanvasWidget() override;

    // render::GlHost
    [[nodiscard]] bool make_current() override;
    std::uint64_t context_id() const override { return context_id_; }
    std::uint32_t framebuffer() const override;
    std::pair<std::uint32_t, std::uint32_t> size_px() const override;
    float scale() const override;
    void set_swap_interval(int interval) override { swap_interval_ = interval; }

    int swap_interval() const { return swap_interval_; }
    bool is_attached() const { return attached_; }
    // Re-reports the size when the pixel size or scale changed since the last report; the pump
    // calls it every frame, as screen moves do not always resize.
    void check_size();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;

    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void report();
    void release_renderer();
    std::pair<float, float> core_point(QPointF local) const;

    CanvasClient& client_;
    bool attached_ = false;
    bool screen_watch_ = false;
    int swap_interval_ = -1;
    std::uint64_t context_id_ = 0;  // 0 while there is no context
    std::pair<std::uint32_t, std::uint32_t> last_size_{0, 0};
    float last_scale_ = 0;
};

// The local files among dropped URLs, in order; none when any is not a local file.
std::vector<std::string> dropped_local_files(const QList<QUrl>& urls);

}  // namespace kz::shell
