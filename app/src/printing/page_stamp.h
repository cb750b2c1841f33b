#pragma once

#include "common/timestamp.h"
#include "printing/fax_stamper.h"
#include "printing/page_rasterizer.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace telvora {

// A fax with more pages than the stamper takes; the fax is then printed without the stamp.
class TooManyPagesToStamp : public std::runtime_error {
public:
    explicit TooManyPagesToStamp(int limit);
    int limit() const { return limit_; }

private:
    int limit_;
};

// The page as a grey baseline JPEG at quality 85, with one component: RGBA pixels become
// grey = luma + (255 - alpha), so transparent pixels come out white and opaque ones as their
// BT.601 luma; grey pixels are taken as they are. Decoded, it gives the same pixels as the
// three-component JPEG of that grey.
std::vector<std::uint8_t> encodePageJpeg(const PageImage& page);

// Puts the footer on every page of a fax: each page is rendered, reduced to a grey JPEG and
// placed, slightly shrunk, above a 16-point band that holds the footer line in a new PDF.
class PageStamper : public FaxStamper {
public:
    PageStamper(std::shared_ptr<PageRasterizer> rasterizer, int dotsPerInch = 200,
                int pageLimit = 100);

    // The stamped document. Throws TooManyPagesToStamp, an error "The fax has no pages", or the
    // renderer's, the JPEG encoder's or the PDF writer's error. A page's pixels are dropped once
    // its JPEG is made, and each JPEG goes straight into the new document: memory holds the
    // document, the page being encoded and the one being rendered.
    QCoro::Task<QByteArray> stamp(QByteArray pdf, std::optional<int> pageCount,
                                  std::optional<std::string> fromNumber,
                                  std::optional<Timestamp> receivedAt) const override;

private:
    // A page whose JPEG the document already holds.
    struct EncodedPage {
        int width = 0;
        int height = 0;
        double dotsPerInch = 0;
        int image = 0; // the writer's number for its JPEG
    };

    std::shared_ptr<PageRasterizer> rasterizer_;
    int dotsPerInch_;
    int pageLimit_;
};

} // namespace telvora
