// The menu loop: title, menu, one selection, one operation, until the program ends.
#pragma once

namespace tarvik {

// Runs until the program ends; returns -1 only when choice 1 got an invalid channel or target.
int run_menu();

}  // namespace tarvik
