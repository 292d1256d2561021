#pragma once

// The program's dark appearance for the whole application: the bundled Roboto faces, Fusion
// with a dark palette, and the style sheet, whose colours are the palette of app_constants.h.
// Once, after the QApplication exists and before the first widget.
void use_dark_appearance();
