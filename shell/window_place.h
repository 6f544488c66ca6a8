#pragma once
// The window's size and place kept between starts (Options::windowPlaceFile),
// as each backend reads and writes it.

namespace shell {

struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool known = false;
};

}  // namespace shell
