#include "shell/chrome/app_style.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "shell/overlays/symbols.h"

namespace kz::shell {

AppStyle::AppStyle() = default;

QIcon AppStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const {
    const char* symbol = nullptr;
    if (which == SP_ToolBarHorizontalExtensionButton) symbol = "chevron.right";
    if (which == SP_ToolBarVerticalExtensionButton) symbol = "chevron.down";
    if (!symbol) return QProxyStyle::standardIcon(which, option, widget);
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return symbol_icon(symbol, palette.color(QPalette::ButtonText));
}

}  // namespace kz::shell
