#pragma once
// Gives a test process a home and XDG folders of its own, in a temporary folder removed at exit, so
// that nothing Qt keeps between runs (the file dialog's history in QtProject.conf, the shader cache)
// lands in the user's home, and parallel test processes never share those files. Call it first in
// main, before the QApplication exists; child processes inherit the environment.

#include <QByteArray>
#include <QTemporaryDir>

namespace kz::shell::testing {

class PrivateHome {
public:
    PrivateHome() {
        if (!dir_.isValid()) qFatal("cannot make a private home folder: %s", qPrintable(dir_.errorString()));
        const QByteArray root = dir_.path().toUtf8();
        qputenv("HOME", root + "/home");
        qputenv("XDG_CONFIG_HOME", root + "/config");
        qputenv("XDG_CACHE_HOME", root + "/cache");
        qputenv("XDG_DATA_HOME", root + "/data");
        qputenv("XDG_STATE_HOME", root + "/state");
    }

private:
    QTemporaryDir dir_;
};

}  // namespace kz::shell::testing
