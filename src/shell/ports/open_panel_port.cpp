/*
 * Shows one non-modal-loop file or folder dialog and hands the chosen paths, as file-name bytes,
 * to the caller's callback. present() configures the dialog and returns at once; the choice
 * arrives later through filesSelected. The dialog deletes itself on closing, and the guarded
 * pointer to it then turns null, which is what lets the next present() through.
 */
#include "shell/ports/open_panel_port.h"

#include <QFile>
#include <QFileDialog>

namespace kz::shell {
namespace {

constexpr std::string_view kExtensions[] = {
    "jpg", "jpeg", "jpe",  "jfif", "png", "gif", "bmp",  "tif",  "tiff", "webp", "tga", "qoi", "jxl",
    "svg", "svgz", "heic", "heif", "avif", "hdr", "exr", "arw",  "nef",  "cr2",  "cr3", "dng", "raf",
    "rw2", "orf",  "srw",  "pef",  "raw", "mp4", "m4v",  "mov",  "qt",   "mkv",  "webm", "avi", "wmv",
    "asf", "mpg",  "mpeg", "ts",   "mts",  "m2ts", "3gp", "3g2", "zip",  "7z",   "tar",  "tgz", "tbz2", "tbz",
    "tzst", "txz", "gz",   "bz2",  "zst", "xz",  "rar", "cbr",  "cbz",
};
static_assert(std::size(kExtensions) == 62);

}  // namespace

std::span<const std::string_view> open_panel_extensions() { return kExtensions; }

std::string open_panel_name_filter() {
    std::string filter = "Images, videos and archives (";
    for (std::size_t i = 0; i < std::size(kExtensions); ++i) {
        // The space goes before every pattern but the first, giving "(*.jpg *.jpeg" with none
        // after the bracket.
        if (i) filter += ' ';
        filter += "*.";
        filter += kExtensions[i];
    }
    return filter + ")";
}

// The guarded pointer is null once the dialog has deleted itself, so the delete then does nothing.
OpenPanelPort::~OpenPanelPort() { delete dialog_.data(); }

void OpenPanelPort::present(QWidget* host, std::string_view start_dir, bool choose_folders, Done done) {
    if (dialog_) return;  // one panel at a time
    // decodeName here and encodeName below are a pair: paths cross this port as bytes in the file
    // system's encoding, not as display text.
    const QString dir = QFile::decodeName(QByteArray(start_dir.data(), static_cast<qsizetype>(start_dir.size())));
    auto* dialog = new QFileDialog(host, QString(), dir);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (choose_folders) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setNameFilters({QString::fromStdString(open_panel_name_filter()), QFileDialog::tr("All files (*)")});
    }
    // The callback lives in this connection and goes with the dialog, so it must not rely on being
    // called.
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done = std::move(done)](const QStringList& files) {
        std::vector<std::string> paths;
        for (const QString& f : files) paths.push_back(QFile::encodeName(f).toStdString());
        if (!paths.empty()) done(std::move(paths));
    });
    dialog_ = dialog;
    dialog->open();
}

}  // namespace kz::shell
