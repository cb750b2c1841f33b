/*
 * Follows a fax from PDF to stamped PDF: pages are rendered to pixels, encoded as grey JPEGs and
 * placed above a footer line in a new document. Results are read back by other means:
 * libjpeg-turbo decodes the images, Poppler reads sizes and pixels, libharu supplies font widths,
 * and regular expressions find drawing instructions. The real renderer serves where pixels or
 * document errors matter, FakeRasterizer where the number of requests or an early stop does.
 * Asynchronous calls are driven to their end by await, which also passes on their exceptions.
 */
#include "printing/page_stamp.h"
#include "printing/pdf_page_renderer.h"
#include "printing/pdf_writer.h"
#include "printing/printing_error.h"
#include "printing/printing_package_printer.h"
#include "printing/printing_rasterizer.h"
#include "printing/stamp_text.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "support/test_pdf.h"

#include <QImage>
#include <gtest/gtest.h>
#include <hpdf.h>
#include <poppler-qt6.h>
#include <qcoro/qcorotimer.h>
#include <turbojpeg.h>

#include <QRegularExpression>
#include <QTemporaryFile>
#include <functional>

namespace telvora {
namespace {

using test::await;
using namespace std::chrono_literals;

// Builds RGBA pixels, four bytes each, row after row. The format and dotsPerInch stay at their
// defaults, which the encoder takes as RGBA and the stamper as the resolution it asked for.
PageImage uniformPage(int width, int height, std::array<std::uint8_t, 4> rgba) {
    PageImage page{width, height, {}};
    page.pixels.reserve(static_cast<std::size_t>(width * height * 4));
    for (int i = 0; i < width * height; ++i)
        page.pixels.insert(page.pixels.end(), rgba.begin(), rgba.end());
    return page;
}

// The width and height are results, read from the header before the buffer is sized from them. A
// grey JPEG comes out with three equal channels, so a caller can compare each byte with one grey
// level.
std::vector<std::uint8_t> decodeRgb(const std::vector<std::uint8_t>& jpeg, int& width,
                                    int& height) {
    // The handle is a plain void pointer, so the deleter is given as a function; it releases the
    // decoder on each way out.
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
    int subsampling = 0;
    int colourspace = 0;
    EXPECT_EQ(tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &width, &height,
                                  &subsampling, &colourspace),
              0);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
    EXPECT_EQ(tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), rgb.data(), width, 0, height,
                            TJPF_RGB, 0),
              0);
    return rgb;
}

// Sizes are in points. A document that Poppler cannot load gives an empty list, so a test fails on
// the number of pages instead of following a null pointer.
std::vector<QSizeF> pageSizes(const QByteArray& pdf) {
    const auto document = Poppler::Document::loadFromData(pdf);
    std::vector<QSizeF> sizes;
    for (int i = 0; document && i < document->numPages(); ++i)
        sizes.push_back(document->page(i)->pageSizeF());
    return sizes;
}

// The numbers of every "a b c d e f <op>" instruction in the document's (uncompressed) page
// contents, for the operator given.
std::vector<std::vector<double>> operations(const QByteArray& pdf, const QString& op,
                                            int operands) {
    // One capture group per number, so groups 1 to operands are the operands in order. It takes
    // forms such as 612, .5 and -3.25.
    QString number = R"(([-+]?[0-9]*\.?[0-9]+))";
    QStringList parts;
    for (int i = 0; i < operands; ++i)
        parts << number;
    // The word boundary after the operator keeps a longer name that begins alike from matching.
    // For "cm" with six operands the pattern finds "599.64 0 0 776 6.18 16 cm".
    const QRegularExpression pattern("(?:^|\\s)" + parts.join("\\s+") + "\\s+" + op + "\\b");
    std::vector<std::vector<double>> found;
    // Latin-1 turns each byte into one character, so the binary image data in the file cannot
    // upset the conversion.
    auto matches = pattern.globalMatch(QString::fromLatin1(pdf));
    while (matches.hasNext()) {
        const auto match = matches.next();
        std::vector<double> values;
        for (int i = 1; i <= operands; ++i)
            values.push_back(match.captured(i).toDouble());
        found.push_back(values);
    }
    return found;
}

// A renderer that makes up its pages, counts its requests and notices when it is dropped.
class FakeRasterizer final : public PageRasterizer {
public:
    int pageCount = 1;
    // Small pages, yet larger than the footer band: 60 pixels are 21.6 points.
    std::function<PageImage(int index)> makePage = [](int) {
        return uniformPage(60, 60, {0, 0, 0, 255});
    };
    // The index of the request that throws instead of giving a page; empty means that none does.
    std::optional<int> failAt;

    // Counts the request that finds the end too: a document of 2 pages, read to its end, takes 3.
    int requests = 0;
    bool finished = false;
    bool stopped = false;

    QCoro::AsyncGenerator<PageImage> rasterize(QByteArray, int) override {
        // Lives in the coroutine's frame, so its destructor runs when the frame is torn down:
        // after the last page, after an exception, or when the consumer drops the generator at a
        // co_yield. Since finished is set on the normal end alone, the other two ways set stopped.
        // It exists once the body has begun to run, and the rasterizer must outlive the generator
        // because self points to it.
        struct Watch {
            FakeRasterizer* self;
            ~Watch() {
                if (!self->finished)
                    self->stopped = true;
            }
        } watch{this};
        for (int index = 0;; ++index) {
            ++requests;
            // Goes through the event loop before each page, so the consumer really is suspended,
            // as with a renderer that takes time.
            co_await QCoro::sleepFor(0ms);
            if (failAt == index)
                throw PrintingServiceError("The renderer broke");
            if (index >= pageCount) {
                finished = true;
                co_return;
            }
            PageImage page = makePage(index);
            co_yield std::move(page);
        }
    }
};

// --- encodePageJpeg ---------------------------------------------------------------------------

TEST(EncodePageJpegTest, GreyIsLumaPlusTheMissingOpacity) {
    // Grey is (299 R + 587 G + 114 B) / 1000 plus 255 less the alpha, capped at 255. The pixel
    // 200, 200, 200 with alpha 100 gives 200 + 155 = 355, hence 255.
    const struct {
        std::array<std::uint8_t, 4> rgba;
        int grey;
    } cases[] = {
        {{0, 0, 0, 255}, 0},         {{255, 255, 255, 255}, 255}, {{255, 0, 0, 255}, 76}, // 76.245
        {{0, 255, 0, 255}, 149}, // 149.685: the fraction is dropped, not rounded
        {{0, 0, 255, 255}, 29},  // 29.07
        {{0, 0, 0, 0}, 255},     // transparent: white whatever its colour
        {{10, 20, 30, 0}, 255},  // 18.15 + 255, clamped
        {{0, 0, 0, 128}, 127},   // half transparent black
        {{200, 200, 200, 100}, 255}, {{128, 128, 128, 255}, 128}, // a grey stays itself
        {{77, 77, 77, 255}, 77},
    };
    for (const auto& c : cases) {
        int width = 0;
        int height = 0;
        // Exact equality is possible because a uniform block has one coefficient, 8 times the
        // level less 128. Level 77 gives -408, which the step of 5 at quality 85 stores as -82 and
        // restores as -410; that is 76.75, rounded back to 77.
        const auto rgb = decodeRgb(encodePageJpeg(uniformPage(16, 16, c.rgba)), width, height);
        ASSERT_EQ(width, 16);
        ASSERT_EQ(height, 16);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            ASSERT_EQ(rgb[i], c.grey) << "rgba " << int(c.rgba[0]) << "," << int(c.rgba[1]) << ","
                                      << int(c.rgba[2]) << "," << int(c.rgba[3]) << " at " << i;
    }
}

TEST(EncodePageJpegTest, IsABaselineJpegWithTheReferenceTablesAtQuality85) {
    const auto jpeg = encodePageJpeg(uniformPage(64, 32, {90, 90, 90, 255}));
    const std::string bytes(jpeg.begin(), jpeg.end());
    // In the compressed data a byte FF is followed by 00 or by a restart marker, so these pairs
    // cannot turn up there by chance.
    EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos) << "no baseline frame";
    EXPECT_EQ(bytes.find("\xFF\xC2"), std::string::npos) << "progressive frame";

    // The luminance table in zig-zag order: the reference values 16 11 12 14 12 10 16 14
    // scaled by (200 - 2 * 85)%.
    const auto dqt = bytes.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    const std::vector<int> expected{5, 3, 4, 4, 4, 3, 5, 4};
    std::vector<int> table;
    // The values start 5 bytes after the marker's position: 2 for the marker, 2 for the length, 1
    // for precision and table number. Scaling by 30% rounds to the nearest: 11 gives 3.3 and so 3,
    // 14 gives 4.2 and so 4, 16 gives 4.8 and so 5.
    for (std::size_t i = 0; i < expected.size(); ++i)
        table.push_back(static_cast<unsigned char>(bytes.at(dqt + 5 + i)));
    EXPECT_EQ(table, expected);
}

TEST(EncodePageJpegTest, RefusesPixelsThatDoNotMatchTheSize) {
    // The full page has 8 × 8 × 4 = 256 bytes; a single missing one is enough to be refused.
    PageImage page = uniformPage(8, 8, {0, 0, 0, 255});
    page.pixels.pop_back();
    EXPECT_THROW(encodePageJpeg(page), std::invalid_argument);
}

TEST(PdfWriterTest, FooterTextIsWrittenInIso88591) {
    EXPECT_EQ(toLatin1("From +1 (555) 123-4567 \xC2\xB7 Page 1 of 1"),
              "From +1 (555) 123-4567 \xB7 Page 1 of 1");
    EXPECT_EQ(toLatin1("Gr\xC3\xBC\xC3\x9F"), "Gr\xFC\xDF");
    // The first two and the last are characters above U+00FF, which the encoding cannot hold; the
    // third ends in the middle of a sequence. Each throws, so no character is dropped or replaced
    // unseen.
    for (const std::string text : {"\xE2\x82\xAC", "\xC5\x81", "bad \xC3", "\xF0\x9F\x93\xA0"})
        EXPECT_THROW(toLatin1(text), std::runtime_error) << text;
}

TEST(PdfWriterTest, HelveticaWidthsAreTheStandardMetrics) {
    // libharu carries the standard metrics of the font; every code of the encoding agrees.
    const std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> doc(
        HPDF_New(nullptr, nullptr), &HPDF_Free);
    HPDF_Font font = HPDF_GetFont(doc.get(), "Helvetica", "WinAnsiEncoding");
    // The codes from 128 to 159 are included: they are control codes in ISO 8859-1 but mostly
    // printable in WinAnsi, and the width table has to follow the font's encoding there.
    for (int code = 32; code < 256; ++code) {
        const auto byte = static_cast<HPDF_BYTE>(code);
        // The byte as libharu takes it; above 127 the writer needs two bytes for the same code.
        // E9, for example, becomes C3 A9: its top two bits go into the first byte, its lower six
        // into the second.
        const std::string latin1(1, static_cast<char>(code));
        // As UTF-8, the way footers reach the writer.
        const std::string utf8 = code < 0x80 ? latin1
                                             : std::string{static_cast<char>(0xC0 | (code >> 6)),
                                                           static_cast<char>(0x80 | (code & 0x3F))};
        EXPECT_DOUBLE_EQ(helveticaTextWidth(utf8, 1000), HPDF_Font_TextWidth(font, &byte, 1).width)
            << "code " << code;
    }
    // The widths add up to 5115 thousandths of the font size, so at 7 points the text is 35.805
    // points wide.
    EXPECT_DOUBLE_EQ(helveticaTextWidth("Page 1 of 1", 7),
                     (667 + 556 + 556 + 556 + 278 + 556 + 278 + 556 + 278 + 278 + 556) * 7 /
                         1000.0);
}

TEST(PdfWriterTest, MisuseIsRefused) {
    // Drawing and colour need an open page, and a finished document takes no further page. The
    // order of the calls matters: the first three run before any page is open. A refused call
    // leaves the writer usable, as the later addPage and finish show.
    PdfWriter writer;
    EXPECT_THROW(writer.drawImage(1, 0, 0, 1, 1), std::logic_error);
    EXPECT_THROW(writer.setFillRgb(0, 0, 0), std::logic_error);
    EXPECT_THROW(writer.addPage(0, 10), std::logic_error);
    writer.addPage(100, 100);
    EXPECT_THROW(writer.drawImage(1, 0, 0, 1, 1), std::logic_error) << "no such image";
    EXPECT_THROW(writer.drawHelveticaText("\xE2\x82\xAC", 7, 0, 0), std::runtime_error);
    writer.finish();
    EXPECT_THROW(writer.addPage(100, 100), std::logic_error);
}

// The size must be that of the JPEG, since it determines the buffer. For a colour JPEG the grey
// output is its luma channel, which makes the two forms of a page comparable.
std::vector<std::uint8_t> decodeGrey(const std::vector<std::uint8_t>& jpeg, int width, int height) {
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width * height));
    EXPECT_EQ(tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), grey.data(), width, 0, height,
                            TJPF_GRAY, 0),
              0);
    return grey;
}

// The three-component form of a grey page that the stamper used to encode.
std::vector<std::uint8_t> rgbFormJpeg(const std::vector<std::uint8_t>& grey, int width,
                                      int height) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(grey.size() * 3);
    for (const std::uint8_t value : grey)
        rgb.insert(rgb.end(), {value, value, value});
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), &tjDestroy);
    // With a null pointer the library allocates the output itself, so the bytes are copied out and
    // the buffer goes back through tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(encoder.get(), rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size,
                          TJSAMP_420, 85, 0),
              0);
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

QCoro::Task<std::vector<PageImage>> renderAll(PageRasterizer& rasterizer, QByteArray pdf, int dpi);

TEST(EncodePageJpegTest, TheGreyJpegDecodesToTheSamePixelsAsItsRgbForm) {
    // A real page: text, a coloured square and their anti-aliased edges, at an odd size.
    PrintingRasterizer rasterizer;
    const auto rendered =
        await(renderAll(rasterizer, test::makeTestPdf({{301, 415, 0.2, 0.6, 0.9}}), 200));
    ASSERT_EQ(rendered.size(), 1u);
    const PageImage& grey = rendered[0];

    // The same page as RGBA, which the encoder reduces to the same grey first.
    PageImage rgba{grey.width, grey.height, {}};
    // The luma weights add up to 1000 and full opacity adds nothing, so three equal channels give
    // back exactly their value.
    for (const std::uint8_t value : grey.pixels)
        rgba.pixels.insert(rgba.pixels.end(), {value, value, value, 255});

    const auto expected =
        decodeGrey(rgbFormJpeg(grey.pixels, grey.width, grey.height), grey.width, grey.height);
    // Both input formats have to end in a single-component JPEG. The comparison is between decoded
    // pixels, not file bytes, because the three-component file differs in structure.
    for (const PageImage* page : {&grey, static_cast<const PageImage*>(&rgba)}) {
        const auto jpeg = encodePageJpeg(*page);
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
        ASSERT_EQ(tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &width, &height,
                                      &subsampling, &colourspace),
                  0);
        EXPECT_EQ(colourspace, TJCS_GRAY);
        EXPECT_EQ(decodeGrey(jpeg, width, height), expected);
    }
}

// --- PrintingRasterizer ------------------------------------------------------------------------

QCoro::Task<std::vector<PageImage>> renderAll(PageRasterizer& rasterizer, QByteArray pdf, int dpi) {
    std::vector<PageImage> pages;
    auto sequence = rasterizer.rasterize(std::move(pdf), dpi);
    // Both begin() and the increment have to be awaited, since each may suspend until the next
    // page is ready; a range-based for loop cannot do that. Pages are moved out, so the sequence
    // keeps no second copy.
    for (auto page = co_await sequence.begin(); page != sequence.end(); co_await ++page)
        pages.push_back(std::move(*page));
    co_return pages;
}

// For grey pages only, with one byte per pixel. x must be below the width, as a larger one would
// land in a later row.
int greyAt(const PageImage& page, int x, int y) {
    return page.pixels.at(static_cast<std::size_t>(y * page.width + x));
}

TEST(PrintingRasterizerTest, RendersEveryPageInOrderInGrey) {
    const std::vector<test::TestPage> pages{{612, 792, 1, 0, 0}, {200, 300, 0, 0, 1}};
    PrintingRasterizer rasterizer;
    const auto rendered = await(renderAll(rasterizer, test::makeTestPdf(pages), 200));

    ASSERT_EQ(rendered.size(), 2u);
    // Points become pixels by 200 / 72: 612 gives 1700 and 792 gives 2200. The second page is
    // rounded to whole pixels, 200 points from 555.6 to 556 and 300 from 833.3 to 833.
    EXPECT_EQ(rendered[0].width, 1700);
    EXPECT_EQ(rendered[0].height, 2200);
    EXPECT_EQ(rendered[1].width, 556);
    EXPECT_EQ(rendered[1].height, 833);
    for (const PageImage& page : rendered) {
        EXPECT_EQ(page.format, PixelFormat::grey);
        // Zero means that the page was rendered at the resolution asked for; a positive value is a
        // lower one that was used instead.
        EXPECT_EQ(page.dotsPerInch, 0);
        EXPECT_EQ(page.pixels.size(), static_cast<std::size_t>(page.width * page.height));
    }
    // The squares sit an inch (200 pixels) in from the top left corner, on white paper.
    EXPECT_NEAR(greyAt(rendered[0], 300, 300), 76, 2);
    // Blue has a luma of 29.07, as red above has 76.245. The margin of 2 leaves room for the
    // renderer's own conversion to grey.
    EXPECT_NEAR(greyAt(rendered[1], 300, 300), 29, 2);
    EXPECT_EQ(greyAt(rendered[0], 1500, 300), 255);
}

TEST(PrintingRasterizerTest, ColourBecomesGreyWithinTwoLevelsOfTheLuma) {
    const struct {
        double red, green, blue;
    } colours[] = {{1, 0, 0}, {0, 1, 0},       {0, 0, 1},       {1, 1, 0},       {0, 1, 1},
                   {1, 0, 1}, {0.5, 0.5, 0.5}, {0.2, 0.6, 0.9}, {0.8, 0.3, 0.1}, {0, 0, 0}};
    std::vector<test::TestPage> pages;
    for (const auto& c : colours)
        pages.push_back({612, 792, c.red, c.green, c.blue});
    PrintingRasterizer rasterizer;
    const auto rendered = await(renderAll(rasterizer, test::makeTestPdf(pages), 200));
    ASSERT_EQ(rendered.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The document holds each channel as a fraction; its 8-bit value is rounded.
        const auto channel = [](double v) { return static_cast<int>(std::lround(v * 255)); };
        // The same integer weights as the encoder's. For 0.2, 0.6, 0.9 the channels are 51, 153
        // and 230, which give 15249 + 89811 + 26220 = 131280 and so grey 131.
        const unsigned milli = 299u * channel(colours[i].red) + 587u * channel(colours[i].green) +
                               114u * channel(colours[i].blue);
        EXPECT_NEAR(greyAt(rendered[i], 300, 300), static_cast<int>(milli / 1000), 2)
            << "colour " << i;
    }
}

TEST(PrintingRasterizerTest, AHugePageIsRenderedWithinThePixelLimit) {
    // 8300 points square is 531 million pixels at 200 dpi; a page of it took gigabytes.
    const std::vector<test::TestPage> pages{{8300, 8300}, {612, 792}};
    PrintingRasterizer rasterizer;
    const auto rendered = await(renderAll(rasterizer, test::makeTestPdf(pages), 200));
    ASSERT_EQ(rendered.size(), 2u);
    const PageImage& huge = rendered[0];
    // The two bounds belong together: the page stays within the limit, yet uses at least 99% of
    // it, so the resolution is lowered no further than needed.
    EXPECT_LE(double(huge.width) * huge.height, PdfPageRenderer::maxPagePixels);
    EXPECT_GE(double(huge.width) * huge.height, 0.99 * PdfPageRenderer::maxPagePixels);
    ASSERT_GT(huge.dotsPerInch, 0);
    EXPECT_LT(huge.dotsPerInch, 200);
    // Pixels times 72 over the reported resolution give points again. This is what lets the
    // stamper keep the page's size, so the reported value must be the one really used, to within a
    // point here.
    EXPECT_NEAR(huge.width * 72 / huge.dotsPerInch, 8300, 1);
    EXPECT_NEAR(huge.height * 72 / huge.dotsPerInch, 8300, 1);
    // The square an inch in from the corner is still where it was, at the lower resolution.
    const int inch = static_cast<int>(huge.dotsPerInch);
    EXPECT_LT(greyAt(huge, inch * 3 / 2, inch * 3 / 2), 10);
    EXPECT_EQ(greyAt(huge, inch / 2, inch / 2), 255);
    // The next page is rendered as asked.
    EXPECT_EQ(rendered[1].width, 1700);
    EXPECT_EQ(rendered[1].dotsPerInch, 0);
}

TEST(PrintingRasterizerTest, ADamagedDocumentIsRefusedWithTheServicesError) {
    QByteArray pdf = test::makeTestPdf(1);
    PrintingRasterizer rasterizer;
    // Four ways to have no readable page: a header and an end mark with nothing between them, no
    // bytes, a cut-off start, and zeros. They end in the same exception type, so a caller needs
    // one handler for them.
    for (const QByteArray& damaged :
         {QByteArray("%PDF-1.4\n%%EOF\n"), QByteArray(), pdf.left(40), QByteArray(5000, '\0')}) {
        EXPECT_THROW(await(renderAll(rasterizer, damaged, 200)), PrintingServiceError)
            << damaged.left(20).toStdString();
    }
}

// The document locked for reading with a user password, as the renderer's own tools lock it.
QByteArray lockedPdf(const QByteArray& pdf) {
    // The tool works on files, so the document goes through a directory of its own, once out and
    // once back.
    test::TempDir dir;
    test::TempDir::write(dir.file("open.pdf"), pdf.toStdString());
    // The user password is the one that matters here: with an owner password alone the document
    // could still be opened for reading.
    test::runTool("mutool", {"clean", "-E", "aes-128", "-U", "secret", "-O", "owner",
                             QString::fromStdString(dir.file("open.pdf")),
                             QString::fromStdString(dir.file("locked.pdf"))});
    return QByteArray::fromStdString(test::TempDir::read(dir.file("locked.pdf")));
}

// Before anything of a print reaches the printing service, the document is read as printing
// will read it: one that cannot be read is a print that never started, with the reason.
TEST(PrintingPackagePrinterTest, ADocumentThatCannotBeReadNeverStartsAPrint) {
    const QByteArray pdf = test::makeTestPdf(2);
    PrintingPackagePrinter printer;
    // The intact document must pass first; otherwise the refusals below could come from something
    // other than the damage.
    EXPECT_NO_THROW(await(printer.checkDocument(pdf)));
    const struct {
        const char* what;
        QByteArray document;
        const char* cause;
    } unreadable[] = {
        {"locked with a password", lockedPdf(pdf), "The document is protected by a password"},
        {"cut off", pdf.left(40), "The document could not be read"},
        {"no PDF", "not a PDF", "The document could not be read"},
        {"without pages", test::makeTestPdf(0), "The fax's document has no pages"},
    };
    for (const auto& c : unreadable) {
        // Caught by hand because the message is checked as well as the type. ADD_FAILURE, unlike
        // FAIL, lets the remaining cases run.
        try {
            await(printer.checkDocument(c.document));
            ADD_FAILURE() << c.what << ": read";
        } catch (const PrintNotStarted& error) {
            EXPECT_STREQ(error.what(), c.cause) << c.what;
        }
    }
}

// --- PageStamper over the real renderer --------------------------------------------------------

class PageStamperTest : public ::testing::Test {
protected:
    // Declared before the stamper, which is initialised from it. Being shared, it can also serve
    // the low-resolution stampers that some tests create.
    std::shared_ptr<PrintingRasterizer> renderer = std::make_shared<PrintingRasterizer>();
    PageStamper stamper{renderer};
    const std::optional<std::string> sender = "+15551234567";
    const std::optional<Timestamp> received = fromUtc(2024, 3, 5, 20, 7);
};

TEST_F(PageStamperTest, ALetterPageKeepsItsSizeAndRestsItsImageOnTheFooterBand) {
    const QByteArray stamped = await(stamper.stamp(test::makeTestPdf(1), 1, sender, received));

    const auto sizes = pageSizes(stamped);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_DOUBLE_EQ(sizes[0].width(), 612);
    EXPECT_DOUBLE_EQ(sizes[0].height(), 792);

    // 1700 × 2200 pixels at 200 dpi, shrunk by 776/792 and centred above the 16-point band.
    const auto images = operations(stamped, "cm", 6);
    ASSERT_EQ(images.size(), 1u);
    // The operands are width, two zeros for no rotation, height, then the x and y of the lower
    // left corner. The width is 612 × 776 / 792 = 599.64, and half of the remaining 12.36 is the
    // left margin of 6.18.
    EXPECT_NEAR(images[0][0], 599.64, 0.005);
    EXPECT_EQ(images[0][1], 0);
    EXPECT_EQ(images[0][2], 0);
    EXPECT_NEAR(images[0][3], 776, 0.005);
    EXPECT_NEAR(images[0][4], 6.18, 0.005);
    EXPECT_NEAR(images[0][5], 16, 0.005);

    const auto colours = operations(stamped, "rg", 3);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_NEAR(colours[0][0], 107.0 / 255, 0.0001);
    EXPECT_NEAR(colours[0][1], 114.0 / 255, 0.0001);
    EXPECT_NEAR(colours[0][2], 128.0 / 255, 0.0001);

    EXPECT_NE(stamped.indexOf("/BaseFont /Helvetica"), -1);
    EXPECT_TRUE(QString::fromLatin1(stamped).contains(QRegularExpression(R"(/F\w*\s+7\s+Tf)")));

    // The page's own text has become part of an image, so the footer is the only text left to
    // extract.
    const std::string footer = footerText(sender, 1, 1, received);
    EXPECT_EQ(test::pdfPageText(stamped, 1), footer);

    // The line is centred by its advance width and sits on the baseline 5.5 points up.
    const auto origins = operations(stamped, "Td", 2);
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_NEAR(origins[0][1], 5.5, 0.001);
    EXPECT_NEAR(origins[0][0], (612 - helveticaTextWidth(footer, 7)) / 2, 0.001);

    // The page image is one grey JPEG, written once.
    EXPECT_EQ(stamped.count("/Subtype /Image"), 1);
    EXPECT_NE(stamped.indexOf("/ColorSpace /DeviceGray"), -1);
    EXPECT_NE(stamped.indexOf("/Filter /DCTDecode"), -1);
}

TEST_F(PageStamperTest, PagesOfDifferentSizesKeepTheirOwnSizes) {
    const std::vector<test::TestPage> pages{{612, 792}, {595.28, 841.89}, {792, 612}, {200, 300}};
    const QByteArray stamped =
        await(stamper.stamp(test::makeTestPdf(pages), std::nullopt, std::nullopt, std::nullopt));

    const auto sizes = pageSizes(stamped);
    ASSERT_EQ(sizes.size(), pages.size());
    // A width of 595.28 points is 1653.6 pixels; rounded to 1654, it comes back as 595.44 points.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Whole pixels at 200 dpi are 0.36 points each.
        EXPECT_NEAR(sizes[i].width(), pages[i].width, 0.36) << "page " << i + 1;
        EXPECT_NEAR(sizes[i].height(), pages[i].height, 0.36) << "page " << i + 1;
    }
}

TEST_F(PageStamperTest, EveryPageCarriesItsFooterCountingTheRenderedPages) {
    // The record understates the pages; the footer counts what was rendered.
    const QByteArray stamped = await(stamper.stamp(test::makeTestPdf(3), 1, sender, std::nullopt));

    // The total is known only when the rendering has ended, so no footer can be final before the
    // last page has come.
    ASSERT_EQ(pageSizes(stamped).size(), 3u);
    // The literal pins the wording once. The loop below compares with footerText, which alone
    // would not notice a change in its own output.
    EXPECT_EQ(test::pdfPageText(stamped, 2), "From +1 (555) 123-4567 \xC2\xB7 Page 2 of 3");
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(test::pdfPageText(stamped, n), footerText(sender, n, 3, std::nullopt));
}

TEST_F(PageStamperTest, ADocumentOf101PagesWithoutACountIsRefused) {
    // A low resolution keeps the 101 renderings quick; the limit is about pages, not pixels.
    PageStamper quick{renderer, 10};
    try {
        await(quick.stamp(test::makeTestPdf(101), std::nullopt, sender, received));
        FAIL() << "stamped 101 pages";
    } catch (const TooManyPagesToStamp& error) {
        // The limit is available as a number besides the text, so a caller need not parse the
        // message.
        EXPECT_EQ(error.limit(), 100);
        EXPECT_STREQ(error.what(), "More than 100 pages: printed without the stamp");
    }
}

TEST_F(PageStamperTest, ADocumentWithoutPagesIsRefused) {
    // A readable document with no pages is no error of the renderer: its sequence just ends at
    // once, and the stamper gives the reason.
    try {
        await(stamper.stamp(test::makeTestPdf(0), std::nullopt, sender, received));
        FAIL() << "stamped an empty document";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The fax has no pages");
    }
}

TEST_F(PageStamperTest, ACutOffDocumentIsOneThatCouldNotBeReadNotOneWithoutPages) {
    // Cut anywhere, as a download cut short leaves a document; a low resolution keeps the
    // renderings of the cuts that still hold pages quick.
    const PageStamper quick{renderer, 10};
    const QByteArray whole = test::makeTestPdf(2);
    int unreadable = 0;
    // Cuts every 16 bytes, always short of the whole. A cut that still yields pages may be stamped
    // without complaint; what fails the test is a different message or another kind of exception.
    for (qsizetype length = 16; length < whole.size(); length += 16) {
        try {
            await(quick.stamp(whole.left(length), std::nullopt, sender, received));
        } catch (const PrintingServiceError& error) {
            EXPECT_STREQ(error.what(), "The document could not be read") << length << " bytes";
            ++unreadable;
        } catch (const std::exception& error) {
            ADD_FAILURE() << length << " bytes: " << error.what();
        }
    }
    // Without this the test would pass even if no cut had led to an error, and the message would
    // never have been checked.
    EXPECT_GT(unreadable, 0) << "every cut left pages to print";
}

TEST_F(PageStamperTest, AnUnreadableDocumentPassesTheRenderersError) {
    EXPECT_THROW(await(stamper.stamp("not a PDF", 1, sender, received)), PrintingServiceError);
}

// --- PageStamper's control of the rendering ----------------------------------------------------

TEST(PageStamperLimitTest, ThePageLimitHoldsForTheRecordAndForTheRenderedPages) {
    const struct {
        std::optional<int> recordPages;
        int documentPages;
        bool refused;
        int requests;
    } cases[] = {
        {101, 1, true, 0},              // refused before anything is rendered
        {100, 100, false, 101},         // exactly the limit; one request finds the end
        {std::nullopt, 101, true, 101}, // refused on the 101st page, and no further request
        {3, 101, true, 101},            // the record understated the pages
    };
    for (const auto& c : cases) {
        // A new fake for each case, since its counters and flags are never reset.
        auto renderer = std::make_shared<FakeRasterizer>();
        renderer->pageCount = c.documentPages;
        const PageStamper stamper(renderer);
        bool refused = false;
        QByteArray stamped;
        try {
            // The fake ignores the document, so any bytes will do.
            stamped = await(stamper.stamp("%PDF", c.recordPages, std::nullopt, std::nullopt));
        } catch (const TooManyPagesToStamp&) {
            refused = true;
        }
        const std::string label = std::to_string(c.documentPages) + " pages, record " +
                                  (c.recordPages ? std::to_string(*c.recordPages) : "none");
        EXPECT_EQ(refused, c.refused) << label;
        EXPECT_EQ(renderer->requests, c.requests) << label;
        // A refusal by the record leaves the generator unstarted, so there is nothing to stop. A
        // refusal on page 101 drops it at a co_yield, which sets stopped; with exactly 100 pages
        // it reaches its end and stopped stays false.
        EXPECT_EQ(renderer->stopped, c.refused && c.requests > 0) << label;
        if (!refused) {
            EXPECT_EQ(pageSizes(stamped).size(), static_cast<std::size_t>(c.documentPages))
                << label;
        }
    }
}

TEST(PageStamperLimitTest, NoRenderedPageMeansTheFaxHasNoPages) {
    auto renderer = std::make_shared<FakeRasterizer>();
    renderer->pageCount = 0;
    try {
        // The temporary stamper lives until the whole expression ends, which is after await has
        // returned, so the coroutine can use it throughout.
        await(PageStamper(renderer).stamp("%PDF", 0, std::nullopt, std::nullopt));
        FAIL() << "stamped no page";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The fax has no pages");
    }
    // A record of 0 pages does not settle the matter: the renderer is still asked once, and its
    // answer decides.
    EXPECT_EQ(renderer->requests, 1);
}

TEST(PageStamperLimitTest, TheRenderingStopsWhenStampingFails) {
    auto broken = std::make_shared<FakeRasterizer>();
    broken->pageCount = 10;
    broken->makePage = [](int index) {
        PageImage page = uniformPage(8, 8, {0, 0, 0, 255});
        // The third page has 5 bytes where 8 × 8 × 4 = 256 are due, so encoding it throws.
        if (index == 2)
            page.pixels.resize(5);
        return page;
    };
    EXPECT_THROW(await(PageStamper(broken).stamp("%PDF", 10, std::nullopt, std::nullopt)),
                 std::invalid_argument);
    // Three requests out of a possible eleven show that each page is encoded as it arrives, not
    // after the whole document has been rendered.
    EXPECT_EQ(broken->requests, 3);
    EXPECT_TRUE(broken->stopped);

    auto failing = std::make_shared<FakeRasterizer>();
    failing->pageCount = 10;
    failing->failAt = 1;
    EXPECT_THROW(await(PageStamper(failing).stamp("%PDF", 10, std::nullopt, std::nullopt)),
                 PrintingServiceError);
    // Here the generator itself throws, on its second request; the stamper neither asks again nor
    // goes on with the one page it has.
    EXPECT_EQ(failing->requests, 2);
}

TEST(PageStamperLimitTest, APageRenderedAtALowerResolutionKeepsItsSizeInPoints) {
    // A renderer that had to lower the resolution of a huge page says so; the page is not shrunk.
    auto renderer = std::make_shared<FakeRasterizer>();
    renderer->pageCount = 2;
    renderer->makePage = [](int index) {
        PageImage page = uniformPage(100, 150, {0, 0, 0, 255});
        if (index == 0)
            page.dotsPerInch = 50;
        return page;
    };
    const QByteArray stamped =
        await(PageStamper(renderer).stamp("%PDF", 2, std::nullopt, std::nullopt));
    const auto sizes = pageSizes(stamped);
    ASSERT_EQ(sizes.size(), 2u);
    // Points are pixels × 72 / dpi. The first page reports 50 dpi: 100 gives 144 and 150 gives
    // 216. The second reports none, so the 200 dpi asked for apply: 36 and 54.
    EXPECT_DOUBLE_EQ(sizes[0].width(), 144);
    EXPECT_DOUBLE_EQ(sizes[0].height(), 216);
    EXPECT_DOUBLE_EQ(sizes[1].width(), 36);
    EXPECT_DOUBLE_EQ(sizes[1].height(), 54);
}

TEST(PageStamperLimitTest, TransparentRegionsComeOutWhite) {
    // A square inch: its left half transparent black, its right half opaque black.
    auto renderer = std::make_shared<FakeRasterizer>();
    renderer->makePage = [](int) {
        PageImage page = uniformPage(200, 200, {0, 0, 0, 255});
        // Clears just the alpha byte, the fourth of each pixel, and leaves the colour black. An
        // encoder that ignored opacity would make this half black too.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 100; ++x)
                page.pixels[static_cast<std::size_t>((y * 200 + x) * 4 + 3)] = 0;
        return page;
    };
    const QByteArray stamped =
        await(PageStamper(renderer).stamp("%PDF", 1, std::nullopt, std::nullopt));

    const auto document = Poppler::Document::loadFromData(stamped);
    ASSERT_TRUE(document);
    // 72 points at 200 dpi are 200 pixels. The footer band takes 16 points, so the image shrinks
    // to 56 / 72, about 156 pixels, and is centred from x = 22 to 178 with the halves still
    // meeting at 100.
    const QImage seen = document->page(0)->renderToImage(200, 200);
    ASSERT_EQ(seen.size(), QSize(200, 200));
    // Both samples lie well inside their half and above the band, away from the blurred edge
    // between them. The margins of 5 levels allow for JPEG loss and scaling.
    EXPECT_GE(qGray(seen.pixel(50, 80)), 250);
    EXPECT_LE(qGray(seen.pixel(150, 80)), 5);
}

} // namespace
} // namespace telvora
