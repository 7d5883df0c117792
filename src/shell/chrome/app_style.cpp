#include "shell/chrome/app_style.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "shell/look/symbols.h"

namespace kz::shell {

AppStyle::AppStyle() = default;

QIcon AppStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const {
    const char* symbol = nullptr;
    if (which == SP_ToolBarHorizontalExtensionButton) symbol = "chevron.right";
    if (which == SP_ToolBarVerticalExtensionButton) symbol = "chevron.down";
    if (!symbol) return QProxyStyle::standardIcon(which, option, widget);
    // Painted in the palette's colour of the moment: the icon outlives a switch of theme.
    return palette_symbol_icon(symbol, QPalette::ButtonText);
}

}  // namespace kz::shell
