#pragma once
// A panel in one of the root view's hosts sizes itself within the room the root view grants it: the
// widest and tallest it may be, in logical pixels. The root view tells it on every layout, before it
// reads the panel's size hint.

#include <QtGlobal>

namespace kz::shell {

class PanelRoom {
public:
    virtual ~PanelRoom() = default;
    virtual void set_room(qreal max_width, qreal max_height) = 0;
};

}  // namespace kz::shell
