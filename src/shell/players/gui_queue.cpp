/*
 * Hands tasks to Qt as queued calls on the application object, so post returns before the task
 * runs, even when called from the GUI thread itself.
 */
#include "shell/players/gui_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kz::shell {
namespace {

class GuiQueue final : public playback::TaskQueue {
public:
    void post(playback::Task task) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    }
};

}  // namespace

playback::TaskQueue& gui_queue() {
    static GuiQueue queue;
    return queue;
}

}  // namespace kz::shell
