#pragma once

#include <cstdint>
#include <vector>

namespace telvora {

// How a page's pixels are laid out: 8-bit RGBA, four bytes a pixel; or one byte a pixel that is
// already the page's grey.
enum class PixelFormat { rgba, grey };

// One rendered page: rows top to bottom with no gaps.
struct PageImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    PixelFormat format = PixelFormat::rgba;
    // The resolution the page was rendered at, when the renderer chose one below the one asked
    // for (a very large page); 0 means the one asked for.
    double dotsPerInch = 0;
};

} // namespace telvora
