/*
 * Draws an arrow key as the modifier key's face with a white filled triangle on top, its corners
 * taken from the direction name, the key size and the scale.
 */
#include "app/WVArrowCell.h"

#include <QPainterPath>


namespace wv {

// Case-sensitive and exact; any other string, the empty one included, gives none.
std::optional<lineDirenction> lineDirenctionFromRawValue(const std::string& raw) {
    if (raw == "left") return lineDirenction::left;
    if (raw == "right") return lineDirenction::right;
    if (raw == "up") return lineDirenction::up;
    if (raw == "down") return lineDirenction::down;
    return std::nullopt;
}

std::optional<std::array<Point, 3>> WVArrowCell::triangle(Size keySize, double s) const {
    if (!direction) return std::nullopt;
    const auto way = lineDirenctionFromRawValue(*direction);
    if (!way) return std::nullopt;
    // `d` is the triangle's length along its direction and `e` its base. The d×d square is
    // centred, so the base runs from the square's top or left edge. For a 40×40 key at scale 1
    // pointing left, the corners are (22.5, 17.5), (22.5, 21.5) and (17.5, 19.5).
    const double d = 5 * s, e = 4 * s;
    const double x0 = (keySize.width - d) * 0.5, y0 = (keySize.height - d) * 0.5;
    switch (*way) {
        case lineDirenction::left:
            return std::array<Point, 3>{{{x0 + d, y0}, {x0 + d, y0 + e}, {x0, y0 + e / 2}}};
        case lineDirenction::right:
            return std::array<Point, 3>{{{x0, y0}, {x0, y0 + e}, {x0 + d, y0 + e / 2}}};
        case lineDirenction::up:
            return std::array<Point, 3>{{{x0, y0 + d}, {x0 + e, y0 + d}, {x0 + e / 2, y0}}};
        case lineDirenction::down:
            return std::array<Point, 3>{{{x0, y0}, {x0 + e, y0}, {x0 + e / 2, y0 + d}}};
    }
    // Reached only for a value outside the four enumerators.
    return std::nullopt;
}

void WVArrowCell::drawFace(QPainter& painter, const Rect& frame, const KeyLook& look) const {
    // The base face is drawn first so the arrow lies over it.
    WVModifierButtonCell::drawFace(painter, frame, look);
    const auto points = triangle(look.size, look.scale);
    if (!points) return;
    // Save and restore keep the antialiasing hint from reaching later drawing.
    painter.save();
    QPainterPath path;
    path.moveTo((*points)[0].x, (*points)[0].y);
    path.lineTo((*points)[1].x, (*points)[1].y);
    path.lineTo((*points)[2].x, (*points)[2].y);
    path.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Qt::white);
    painter.restore();
}

}  // namespace wv
