// An icon drawn from SVG artwork at the sizes task bars, toolbars, lists and menus ask for;
// drawn here rather than through an image or icon-engine plugin, which a system may lack.
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace qrm::ui {

inline QIcon IconFromSvg(QSvgRenderer& renderer) {
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (int pixels : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(pixels, pixels);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace qrm::ui
