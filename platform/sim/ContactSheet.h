// A contact sheet: screenshots side by side in rows, each scaled down and labelled.
#pragma once

#include <string>
#include <vector>

namespace sim {

// tintsim contact-sheet [--columns N] [--width PX] OUT LABEL=PNG...
// Writes OUT, a PNG of every PNG scaled to PX pixels wide (240 by default), N to a
// row (up to 6 by default), in the order given, each with its number and label
// below it; prints {"contact-sheet": OUT, "size": [w, h], "images": n}. A picture
// that cannot be read is an error (exit 1) that leaves OUT as it was; bad usage
// exits with 2.
int contactSheet(const std::vector<std::string>& args);

}  // namespace sim
