// The pictures of the windows: the image list of the main window's actions and the program's
// picture, drawn here so that the program carries no image files.
#pragma once

#include <QIcon>
#include <QPixmap>

// The main window's image list: 16 x 16 glyphs at the indexes the window actions name
// (15 tile horizontally, 16 tile vertically, 17 cascade). Any other index gives a null icon.
QIcon ImageList1(int index);

// The program's picture: a thermometer on a sensor window, drawn at the given size.
QPixmap program_picture(int width, int height);
