#include "printing/page_stamp.h"

#include "common/blocking.h"
#include "printing/pdf_writer.h"
#include "printing/stamp_text.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace telvora {

namespace {

// The band at the foot of every page that holds the footer, in points.
constexpr double footerBand = 16.0;
constexpr double footerFontSize = 7.0;
constexpr double footerBaseline = 5.5;
constexpr int jpegQuality = 85;

} // namespace

TooManyPagesToStamp::TooManyPagesToStamp(int limit)
    : std::runtime_error("More than " + std::to_string(limit) +
                         " pages: printed without the stamp"),
      limit_(limit) {}

std::vector<std::uint8_t> encodePageJpeg(const PageImage& page) {
    if (page.width <= 0 || page.height <= 0)
        throw std::invalid_argument("A page image has no pixels");
    const auto pixelCount =
        static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height);
    const std::size_t bytesPerPixel = page.format == PixelFormat::grey ? 1 : 4;
    if (page.pixels.size() != pixelCount * bytesPerPixel)
        throw std::invalid_argument("A page image's pixels do not match its size");

    // A grey image with three equal channels encodes to the same luma as one component, and
    // its colour channels carry nothing: the grey is encoded alone, in a third of the work.
    std::vector<unsigned char> converted;
    const unsigned char* grey = page.pixels.data();
    if (page.format == PixelFormat::rgba) {
        converted.resize(pixelCount);
        const std::uint8_t* in = page.pixels.data();
        // In thousandths the BT.601 weights are whole numbers, so the sum is exact and
        // truncating it drops only the real fraction; in binary floating point a mid grey such
        // as 128 came out one step darker.
        for (std::size_t i = 0; i < pixelCount; ++i, in += 4) {
            const unsigned milli =
                299u * in[0] + 587u * in[1] + 114u * in[2] + 1000u * (255u - in[3]);
            converted[i] = static_cast<unsigned char>(std::min(milli / 1000u, 255u));
        }
        grey = converted.data();
    }

    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), &tjDestroy);
    if (!encoder)
        throw std::runtime_error(std::string("The JPEG encoder could not start: ") +
                                 tjGetErrorStr2(nullptr));
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int failed = tjCompress2(encoder.get(), grey, page.width, 0, page.height, TJPF_GRAY,
                                   &jpeg, &jpegSize, TJSAMP_GRAY, jpegQuality, 0);
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, &tjFree);
    if (failed)
        throw std::runtime_error(std::string("The page could not be encoded as JPEG: ") +
                                 tjGetErrorStr2(encoder.get()));
    return std::vector<std::uint8_t>(jpeg, jpeg + jpegSize);
}

PageStamper::PageStamper(std::shared_ptr<PageRasterizer> rasterizer, int dotsPerInch, int pageLimit)
    : rasterizer_(std::move(rasterizer)), dotsPerInch_(dotsPerInch), pageLimit_(pageLimit) {}

QCoro::Task<QByteArray> PageStamper::stamp(QByteArray pdf, std::optional<int> pageCount,
                                           std::optional<std::string> fromNumber,
                                           std::optional<Timestamp> receivedAt) const {
    if (pageCount && *pageCount > pageLimit_)
        throw TooManyPagesToStamp(pageLimit_);

    const std::shared_ptr<PageRasterizer> rasterizer = rasterizer_;
    PdfWriter writer;
    std::vector<EncodedPage> pages;
    {
        // Leaving this scope, by an error too, drops the sequence and so stops the rendering.
        QCoro::AsyncGenerator<PageImage> rendered =
            rasterizer->rasterize(std::move(pdf), dotsPerInch_);
        for (auto page = co_await rendered.begin(); page != rendered.end(); co_await ++page) {
            if (static_cast<int>(pages.size()) >= pageLimit_)
                throw TooManyPagesToStamp(pageLimit_);
            PageImage& image = *page;
            const int width = image.width;
            const int height = image.height;
            const double dotsPerInch = image.dotsPerInch > 0 ? image.dotsPerInch : dotsPerInch_;
            // The pixels move into the encoding, off the event loop, and go with it.
            auto encoding =
                runBlocking([image = std::move(image)] { return encodePageJpeg(image); });
            const std::vector<std::uint8_t> jpeg = co_await std::move(encoding);
            pages.push_back(
                EncodedPage{width, height, dotsPerInch, writer.addGreyJpeg(jpeg, width, height)});
        }
    }
    if (pages.empty())
        throw std::runtime_error("The fax has no pages");

    const int total = static_cast<int>(pages.size());
    for (int n = 1; n <= total; ++n) {
        const EncodedPage& page = pages[static_cast<std::size_t>(n - 1)];
        const double width = page.width * 72.0 / page.dotsPerInch;
        const double height = page.height * 72.0 / page.dotsPerInch;
        writer.addPage(width, height);

        // The image shrinks just enough to leave the band free, keeps its proportions and
        // stays centred with its top at the top edge.
        const double shrink = (height - footerBand) / height;
        writer.drawImage(page.image, (width - width * shrink) / 2, footerBand, width * shrink,
                         height * shrink);

        const std::string footer = footerText(fromNumber, n, total, receivedAt);
        writer.setFillRgb(107.0 / 255.0, 114.0 / 255.0, 128.0 / 255.0);
        const double advance = helveticaTextWidth(footer, footerFontSize);
        writer.drawHelveticaText(footer, footerFontSize, (width - advance) / 2, footerBaseline);
    }
    co_return writer.finish();
}

} // namespace telvora
