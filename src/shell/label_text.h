#pragma once
// Texts shown as the label of a widget that reads "&" as the mark of its access key (menu items,
// buttons, check boxes, group titles). Texts that come from a file, a track or the core pass through
// label_text, so "Undo Delete Tom & Jerry.jpg" shows its "&" instead of underlining the "J".

#include <QString>
#include <string_view>

namespace kz::shell {

inline QString label_text(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

inline QString label_text(std::string_view utf8) {
    return label_text(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

}  // namespace kz::shell
