#pragma once
// The application's widget style: the platform's own, except for the standard icons Qt would read from
// image files while the window is built (the menu bar's overflow chevrons). Reading those makes Qt load
// every image-format plugin it has to probe the files, before the first picture; ours are drawn from
// the symbol table instead.

#include <QIcon>
#include <QProxyStyle>

namespace kz::shell {

class AppStyle final : public QProxyStyle {
public:
    // Wraps the style Qt would pick by default.
    AppStyle();
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace kz::shell
