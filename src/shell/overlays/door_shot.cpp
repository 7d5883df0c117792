/*
 * Renders a fixed set of sample scenes off screen into PNG files. run_door_shot makes the folder,
 * then builds each scene on a Stage, a backdrop of fixed size, and hands it to one shared Writer
 * that renders, encodes and saves it. A Stage lives on the stack for a single scene and, as the Qt
 * parent, deletes the widgets placed in it. Writer counts failures instead of stopping, so the
 * remaining scenes are still tried and the count decides the exit status.
 */
#include "shell/overlays/door_shot.h"

#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "shell/overlays/cards.h"
#include "shell/overlays/pills.h"

namespace kz::shell {
namespace {

// Pixels per point, used for both the image size and its device pixel ratio: a 640 x 520 stage
// becomes a 1280 x 1040 file.
constexpr qreal kScale = 2;

// Fixed colours keep the shots from following the desktop's theme. Stage sets them on itself and
// its children inherit them; roles left out here keep the application's values.
QPalette card_palette(bool dark) {
    QPalette p;
    const QColor window = dark ? QColor(44, 44, 46) : QColor(242, 242, 244);
    const QColor text = dark ? QColor(242, 242, 242) : QColor(22, 22, 24);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Button, dark ? QColor(72, 72, 76) : QColor(255, 255, 255));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Base, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    return p;
}

// A frame of `size` points filled with `background`, holding `content` in its middle.
class Stage final : public QWidget {
public:
    Stage(QSize size, QColor background, std::optional<bool> dark) : background_(background) {
        setFixedSize(size);
        if (dark) setPalette(card_palette(*dark));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
    }
    // Needs the column made in the constructor. setFixedSize made minimumSize() the frame's size,
    // so the resize holds to that whatever the content asks for.
    void hold(QWidget* content) {
        static_cast<QVBoxLayout*>(layout())->addWidget(content, 0, Qt::AlignCenter);
        layout()->activate();
        resize(minimumSize());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), background_);
    }

private:
    QColor background_;
};

struct Writer {
    std::filesystem::path folder;
    int failures = 0;

    void save(QWidget& stage, const char* name) {
        // The stage is never shown, so the styling and layout that showing would bring are done by
        // hand.
        stage.ensurePolished();
        if (stage.layout()) stage.layout()->activate();
        QImage image(stage.size() * kScale, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set before rendering, the painter works in points; without it the stage
        // would fill only the top left quarter.
        image.setDevicePixelRatio(kScale);
        image.fill(Qt::transparent);
        stage.render(&image);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        const std::string file = std::string(name) + ".png";
        // Encoding goes to memory first, so a failure here leaves a file from an earlier run
        // untouched.
        if (!image.save(&buffer, "PNG")) {
            std::fprintf(stderr, "door shot: %s could not be encoded\n", file.c_str());
            ++failures;
            return;
        }
        std::ofstream out(folder / file, std::ios::binary | std::ios::trunc);
        out.write(png.constData(), png.size());
        // Closing flushes the stream, so a write that fails only at the flush is still seen by the
        // test below.
        out.close();
        if (!out) {
            std::fprintf(stderr, "door shot: %s could not be written: %s\n", (folder / file).c_str(), std::strerror(errno));
            ++failures;
            return;
        }
        std::fprintf(stderr, "[door-shot] wrote %s\n", file.c_str());
    }
};

// `available` is only the room the card is told it has; the stage stays 640 x 520. `dark` picks
// the palette, while the backdrop is near black either way.
void door(Writer& w, const char* label, const char* name, const char* format, const QImage& art, QSizeF available,
          bool dark) {
    Stage stage(QSize(640, 520), QColor(10, 10, 12), dark);
    auto* card = new DoorCardView({}, &stage);
    card->set_content({QString::fromUtf8(name), QString::fromUtf8(format), "P", art, 0.92, available});
    stage.hold(card);
    w.save(stage, (std::string("door-") + label).c_str());
}

}  // namespace

// The argument after the flag is taken as it stands, even if it looks like another flag:
// "--kz-door-shot", "out" gives "out".
std::optional<std::string> door_shot_folder(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--kz-door-shot") continue;
        if (i + 1 >= args.size()) return std::nullopt;
        return args[i + 1];
    }
    return std::nullopt;
}

int run_door_shot(const std::string& folder, const QImage& artwork) {
    Writer w{std::filesystem::path(folder)};
    std::error_code ec;
    std::filesystem::create_directories(w.folder, ec);
    if (ec || !std::filesystem::is_directory(w.folder, ec)) {
        std::fprintf(stderr, "door shot: the folder %s cannot be made: %s\n", folder.c_str(),
                     ec ? ec.message().c_str() : "it is not a folder");
        return 1;
    }
    const QSizeF roomy(1200, 800);
    door(w, "short-dark", "wedding-photos.zip", "ZIP Archive", artwork, roomy, true);
    door(w, "short-light", "wedding-photos.zip", "ZIP Archive", artwork, roomy, false);
    door(w, "long-dark", "a-really-quite-long-archive-name-that-should-middle-elide-nicely.zip", "7z Archive", artwork,
         roomy, true);
    door(w, "no-art-dark", "holiday.7z", "7z Archive", QImage(), roomy, true);
    door(w, "min-window-dark", "vacation.tar.gz", "TAR.GZ Archive", artwork, QSizeF(472, 312), true);
    door(w, "tiny-dark", "vacation.tar.gz", "TAR.GZ Archive", artwork, QSizeF(300, 200), true);
    if (!artwork.isNull() && artwork.width() > 0) {
        // Keeps the artwork's proportions at 162 points wide: 1200 x 800 gives 162 x 108, scaled
        // below to 324 x 216 pixels. The test above keeps the division from meeting a zero width.
        const QSize art_size(162, static_cast<int>(162.0 * artwork.height() / artwork.width()));
        for (const auto& [label, grey] : {std::pair{"white", 1.0}, std::pair{"gray", 0.92}}) {
            Stage stage(QSize(400, 400), QColor::fromRgbF(grey, grey, grey), std::nullopt);
            auto* art = new QLabel(&stage);
            QPixmap pm = QPixmap::fromImage(
                artwork.scaled(art_size * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            pm.setDevicePixelRatio(kScale);
            art->setPixmap(pm);
            art->setFixedSize(art_size);
            stage.hold(art);
            w.save(stage, (std::string("art-only-") + label).c_str());
        }
    }
    {
        Stage stage(QSize(640, 560), Qt::white, false);
        auto* card = new DoorCardView({}, &stage);
        card->set_content({QStringLiteral("wedding-photos.zip"), QStringLiteral("ZIP Archive"), "P", artwork, 0.92, roomy});
        stage.hold(card);
        w.save(stage, "card-over-white-light");
    }
    {
        Stage stage(QSize(420, 320), Qt::white, false);
        auto* pills = new QWidget(&stage);
        auto* column = new QVBoxLayout(pills);
        // Each frame has kShadowMargin of shadow room around its panel, so taking off two margins
        // leaves 24 between the visible edges.
        column->setSpacing(24 - 2 * PanelFrame::kShadowMargin);
        column->setContentsMargins(0, 0, 0, 0);
        for (const char* title : {"Open File", "Open Folder"}) {
            auto* pill = new PanelFrame(18, 0.92, pills);
            auto* inner = new QVBoxLayout(pill);
            inner->setContentsMargins(20, 12, 20, 12);
            auto* label = new QLabel(QString::fromUtf8(title), pill);
            label->setFont(text_font(label->font(), TextStyle::Callout));
            inner->addWidget(label);
            column->addWidget(pill, 0, Qt::AlignHCenter);
        }
        stage.hold(pills);
        w.save(stage, "pills-over-white-light");
    }
    return w.failures == 0 ? 0 : 1;
}

}  // namespace kz::shell
