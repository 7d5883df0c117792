#pragma once
// The launch's first frame drawn on the CPU, as AppCoreHandle::take_first_frame hands it to the shell
// (engine/first_frame.h says when there is one and how it is drawn).

#include "engine/first_frame.h"

namespace kz::bridge {

using FirstFrame = engine::FirstFrame;

}  // namespace kz::bridge
