// Help boxes: the right-click help of the panels' controls.
//
// Principles of operation
//   A right click on a control with a help text moves a help box beside it, toggles the box's
//   visibility and sets its text (also when it hides it). The main panel's two boxes serve the
//   main panel and its parameter panels; the connection dialog has its own box, shown without
//   its frame. Each panel keeps a table of HelpSpot rows, one per control; ToggleHelp places
//   the box a row names. A click on a shown box hides it (the panels' own callbacks); the
//   boxes are sized to their text, and a left click anywhere in their window or Esc closes
//   them too (the resource file marks them so).
#pragma once

#include <span>

struct HelpSpot {
    int control;     // the control the help belongs to; the box goes beside it
    int box;         // the help box, a control of the box panel
    int widthFactor; // left = L + widthFactor * W + dx
    int dx, dy;      // top = T + dy
    const char* text;
};

// The row of `control` in a panel's table; nullptr when it has none.
const HelpSpot* FindHelpSpot(std::span<const HelpSpot> rows, int control);

// Moves the spot's box of `boxPanel` beside the spot's control of `refPanel`, toggles its
// visibility and sets its text. With (L, T, W) the control's bounding rectangle in the box
// panel's coordinates (a child panel's position is added): left = L + widthFactor * W + dx,
// top = T + dy. Where the box would reach past the panel's edge it moves inside; it always
// stands in front of the child panels.
void ToggleHelp(int boxPanel, int refPanel, const HelpSpot& spot);

// Right-click help of a main-panel control that has one in the main panel's table (RUN, STOP,
// VIDEO, RESET, zoom, SEND, GET, E-BEG, E-END, Connect). False when it has none.
bool ShowMainHelp(int control);
