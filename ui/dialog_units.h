#pragma once
// Template positions and sizes are in dialog units; one unit is this many
// desktop pixels.

#include <QRect>

inline constexpr int DIALOG_UNIT_PX = 3;

inline QRect Units(int x, int y, int width, int height) {
  return {x * DIALOG_UNIT_PX, y * DIALOG_UNIT_PX, width * DIALOG_UNIT_PX, height * DIALOG_UNIT_PX};
}
