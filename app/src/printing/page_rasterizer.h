#pragma once

#include <QByteArray>
#include <qcoro/qcoroasyncgenerator.h>

#include <cstdint>
#include <vector>

namespace telvora {

// One rendered page: 8-bit RGBA, four bytes a pixel, rows top to bottom with no gaps.
struct PageImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Renders the pages of a PDF, one at a time and in order: the next page is rendered only when
// the consumer asks for it, and dropping the sequence stops the rendering.
class PageRasterizer {
public:
    virtual ~PageRasterizer() = default;
    virtual QCoro::AsyncGenerator<PageImage> rasterize(QByteArray pdf, int dotsPerInch) = 0;
};

} // namespace telvora
