// The GL surfaces a Qt benchmark asks for: OpenGL 3.3 core, as the viewer's window.
#pragma once

#include <QSurfaceFormat>

namespace kz::bench {

// Makes OpenGL 3.3 core the default format; call it before the QApplication is made.
inline void use_gl33_core() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
}

}  // namespace kz::bench
