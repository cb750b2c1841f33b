#include "printing/spooler_win.h"

#include "common/wide_text_win.h"
#include "printing/printing_error.h"

#include <windows.h>

#include <winspool.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace telvora {

namespace {

// The spooler not answering is the one cause of this computer's that the window names.
[[noreturn]] void serviceFailure(const std::string& what) {
    throw PrintingServiceUnreachable(what + ": " + systemErrorText(::GetLastError()));
}

[[noreturn]] void notStarted(const std::string& what) {
    throw PrintNotStarted(what + ": " + systemErrorText(::GetLastError()));
}

std::optional<std::wstring> defaultPrinter() {
    DWORD length = 0;
    ::GetDefaultPrinterW(nullptr, &length);
    if (length == 0)
        return std::nullopt;
    std::wstring name(length, L'\0');
    if (!::GetDefaultPrinterW(name.data(), &length))
        return std::nullopt;
    name.resize(wcsnlen(name.c_str(), name.size()));
    return name;
}

// Printer names are not case-sensitive to the spooler.
bool sameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

class PrinterHandle {
public:
    explicit PrinterHandle(const std::wstring& name) {
        if (!::OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &handle_, nullptr))
            handle_ = nullptr;
    }
    ~PrinterHandle() {
        if (handle_)
            ::ClosePrinter(handle_);
    }
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// A DEVMODE with the driver's private part behind it, kept as the bytes the driver sized.
class DeviceMode {
public:
    // The printer's own settings; none when the driver will not say.
    static std::optional<DeviceMode> defaultsOf(const std::wstring& printer) {
        const PrinterHandle handle(printer);
        if (!handle.get())
            return std::nullopt;
        auto* name = const_cast<wchar_t*>(printer.c_str());
        const LONG size = ::DocumentPropertiesW(nullptr, handle.get(), name, nullptr, nullptr, 0);
        if (size < static_cast<LONG>(sizeof(DEVMODEW)))
            return std::nullopt;
        DeviceMode mode(static_cast<std::size_t>(size));
        if (::DocumentPropertiesW(nullptr, handle.get(), name, mode.get(), nullptr,
                                  DM_OUT_BUFFER) != IDOK)
            return std::nullopt;
        return mode;
    }

    // These settings with the page's orientation and paper, merged by the driver so that it
    // keeps whatever depends on them consistent; the plain change when the driver will not.
    DeviceMode forPage(const std::wstring& printer, bool landscape, short paper) const {
        DeviceMode changed = *this;
        DEVMODEW* mode = changed.get();
        mode->dmFields |= DM_ORIENTATION;
        mode->dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        if (paper != 0) {
            mode->dmFields |= DM_PAPERSIZE;
            mode->dmFields &= ~static_cast<DWORD>(DM_PAPERLENGTH | DM_PAPERWIDTH);
            mode->dmPaperSize = paper;
        }
        const PrinterHandle handle(printer);
        if (!handle.get())
            return changed;
        DeviceMode merged = changed;
        if (::DocumentPropertiesW(nullptr, handle.get(), const_cast<wchar_t*>(printer.c_str()),
                                  merged.get(), changed.get(),
                                  DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
            return changed;
        return merged;
    }

    DEVMODEW* get() { return reinterpret_cast<DEVMODEW*>(bytes_.data()); }
    const DEVMODEW* get() const { return reinterpret_cast<const DEVMODEW*>(bytes_.data()); }

    bool sameLayout(const DeviceMode& other) const {
        return get()->dmOrientation == other.get()->dmOrientation &&
               get()->dmPaperSize == other.get()->dmPaperSize;
    }

private:
    // Allocated memory is aligned for any structure, DEVMODEW included.
    explicit DeviceMode(std::size_t size) : bytes_(size, 0) {}
    std::vector<unsigned char> bytes_;
};

class PrinterDc {
public:
    PrinterDc(const std::wstring& printer, const DEVMODEW* mode)
        : dc_(::CreateDCW(nullptr, printer.c_str(), nullptr, mode)) {}
    ~PrinterDc() {
        if (dc_)
            ::DeleteDC(dc_);
    }
    PrinterDc(const PrinterDc&) = delete;
    PrinterDc& operator=(const PrinterDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// An 8-bit DIB whose palette is the 256 greys, rows padded to whole DWORDs as GDI expects.
class GreyBitmap {
public:
    explicit GreyBitmap(const PageImage& page) {
        info_.header.biSize = sizeof(BITMAPINFOHEADER);
        info_.header.biWidth = page.width;
        info_.header.biHeight = -page.height; // rows top to bottom
        info_.header.biPlanes = 1;
        info_.header.biCompression = BI_RGB;
        const std::size_t width = static_cast<std::size_t>(page.width);
        const std::size_t height = static_cast<std::size_t>(page.height);
        if (page.format == PixelFormat::grey) {
            info_.header.biBitCount = 8;
            info_.header.biClrUsed = 256;
            for (int level = 0; level < 256; ++level) {
                const auto v = static_cast<BYTE>(level);
                info_.palette[level] = RGBQUAD{v, v, v, 0};
            }
            const std::size_t stride = (width + 3) / 4 * 4;
            if (stride == width) {
                bits_ = page.pixels.data();
                return;
            }
            padded_.resize(stride * height, 255);
            for (std::size_t row = 0; row < height; ++row)
                std::memcpy(padded_.data() + row * stride, page.pixels.data() + row * width, width);
        } else {
            // RGBA becomes GDI's BGRX.
            info_.header.biBitCount = 32;
            padded_.resize(width * height * 4);
            for (std::size_t i = 0; i < width * height; ++i) {
                padded_[i * 4 + 0] = page.pixels[i * 4 + 2];
                padded_[i * 4 + 1] = page.pixels[i * 4 + 1];
                padded_[i * 4 + 2] = page.pixels[i * 4 + 0];
                padded_[i * 4 + 3] = 0;
            }
        }
        bits_ = padded_.data();
    }

    const void* bits() const { return bits_; }
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(&info_); }

private:
    struct {
        BITMAPINFOHEADER header{};
        std::array<RGBQUAD, 256> palette{};
    } info_;
    std::vector<std::uint8_t> padded_;
    const void* bits_ = nullptr;
};

// Draws the page at its own size on the paper, centred, made smaller only when it is larger
// than the paper.
bool drawPage(HDC dc, const PageImage& page, double renderedDpi) {
    const double dpiX = ::GetDeviceCaps(dc, LOGPIXELSX);
    const double dpiY = ::GetDeviceCaps(dc, LOGPIXELSY);
    double paperWidth = ::GetDeviceCaps(dc, PHYSICALWIDTH);
    double paperHeight = ::GetDeviceCaps(dc, PHYSICALHEIGHT);
    double offsetX = ::GetDeviceCaps(dc, PHYSICALOFFSETX);
    double offsetY = ::GetDeviceCaps(dc, PHYSICALOFFSETY);
    if (paperWidth <= 0 || paperHeight <= 0) {
        paperWidth = ::GetDeviceCaps(dc, HORZRES);
        paperHeight = ::GetDeviceCaps(dc, VERTRES);
        offsetX = offsetY = 0;
    }
    if (dpiX <= 0 || dpiY <= 0 || paperWidth <= 0 || paperHeight <= 0)
        return false;
    const double width = page.width / renderedDpi * dpiX;
    const double height = page.height / renderedDpi * dpiY;
    const double scale = std::min({1.0, paperWidth / width, paperHeight / height});
    const int drawWidth = static_cast<int>(std::lround(width * scale));
    const int drawHeight = static_cast<int>(std::lround(height * scale));
    const int x = static_cast<int>(std::lround((paperWidth - drawWidth) / 2 - offsetX));
    const int y = static_cast<int>(std::lround((paperHeight - drawHeight) / 2 - offsetY));

    const GreyBitmap bitmap(page);
    ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    const int lines =
        ::StretchDIBits(dc, x, y, drawWidth, drawHeight, 0, 0, page.width, page.height,
                        bitmap.bits(), bitmap.info(), DIB_RGB_COLORS, SRCCOPY);
    return lines != 0 && lines != static_cast<int>(GDI_ERROR);
}

// One started job: ended with EndDoc, or withdrawn.
class Job {
public:
    Job(HDC dc, const std::wstring& name) : dc_(dc) {
        DOCINFOW info{};
        info.cbSize = sizeof info;
        info.lpszDocName = name.c_str();
        started_ = ::StartDocW(dc_, &info) > 0;
    }
    ~Job() {
        if (started_)
            ::AbortDoc(dc_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    bool started() const { return started_; }

    // Takes the job back from the spooler; false when that failed and it may still print.
    bool withdraw() {
        started_ = false;
        return ::AbortDoc(dc_) > 0;
    }

    // The job goes to the printer; false when the spooler did not take it, which leaves it to
    // be withdrawn.
    bool end() {
        if (::EndDoc(dc_) <= 0)
            return false;
        started_ = false;
        return true;
    }

private:
    HDC dc_;
    bool started_ = false;
};

constexpr double pointsPerInch = 72.0;

struct Paper {
    short id;
    double width; // points, the short side
    double height;
};

constexpr Paper standardPapers[] = {
    {DMPAPER_A4, 595.28, 841.89}, {DMPAPER_LETTER, 612, 792},
    {DMPAPER_LEGAL, 612, 1008},   {DMPAPER_A3, 841.89, 1190.55},
    {DMPAPER_A5, 419.53, 595.28}, {DMPAPER_B5, 498.9, 708.66}, // JIS B5
};

// About 4 mm either way: the sizes a scanned or faxed page of that paper comes in.
constexpr double paperTolerance = 12.0;

} // namespace

short standardPaperFor(double widthPoints, double heightPoints) {
    const double shortSide = std::min(widthPoints, heightPoints);
    const double longSide = std::max(widthPoints, heightPoints);
    const Paper* best = nullptr;
    double bestDistance = 0;
    for (const Paper& paper : standardPapers) {
        const double distance =
            std::max(std::abs(paper.width - shortSide), std::abs(paper.height - longSide));
        if (distance <= paperTolerance && (!best || distance < bestDistance)) {
            best = &paper;
            bestDistance = distance;
        }
    }
    return best ? best->id : 0;
}

std::vector<PrinterInfo> listSpoolerPrinters() {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    std::vector<std::uint64_t> buffer; // aligned for PRINTER_INFO_4W
    // The list may grow between the two calls; ask again until it fits.
    for (int attempt = 0;; ++attempt) {
        const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
        if (::EnumPrintersW(flags, nullptr, 4, reinterpret_cast<BYTE*>(buffer.data()), size,
                            &needed, &count))
            break;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || attempt == 3)
            serviceFailure("The printers could not be listed");
        buffer.resize(needed / sizeof(std::uint64_t) + 1);
    }
    const std::optional<std::wstring> fallback = defaultPrinter();
    const auto* records = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    std::vector<PrinterInfo> printers;
    for (DWORD i = 0; i < count; ++i) {
        const wchar_t* name = records[i].pPrinterName;
        if (!name || !*name)
            continue;
        const std::wstring wide(name);
        const std::string id = toUtf8(wide);
        printers.push_back(PrinterInfo{id, id, fallback && sameName(*fallback, wide)});
    }
    return printers;
}

namespace {

// The document's pages, or what kept them from being read: nothing has reached the spooler yet.
int readPageCount(SpooledPages& pages) {
    int count = 0;
    try {
        count = pages.pageCount();
    } catch (const std::exception& e) {
        throw PrintNotStarted(e.what());
    }
    if (count <= 0)
        throw PrintNotStarted("The document has no pages");
    return count;
}

} // namespace

PrintOutcome printOnSpooler(const std::string& printerId, const std::string& documentName,
                            SpooledPages& pages) {
    std::vector<PrinterInfo> printers;
    try {
        printers = listSpoolerPrinters();
    } catch (const PrintingServiceError& e) {
        // A spooler that cannot be asked was given nothing.
        throw PrintNotStarted(e.what());
    }
    if (std::none_of(printers.begin(), printers.end(),
                     [&](const PrinterInfo& p) { return p.id == printerId; }))
        return PrintOutcome::printerMissing;
    const int count = readPageCount(pages);

    const std::wstring printer = toWide(printerId);
    const std::optional<DeviceMode> defaults = DeviceMode::defaultsOf(printer);
    if (!defaults)
        notStarted("The printer's settings could not be read");
    int renderDpi = 0;
    {
        const PrinterDc probe(printer, defaults->get());
        if (!probe.get())
            notStarted("The printer could not be opened");
        renderDpi = std::max(::GetDeviceCaps(probe.get(), LOGPIXELSX),
                             ::GetDeviceCaps(probe.get(), LOGPIXELSY));
    }
    if (renderDpi <= 0)
        throw PrintNotStarted("The printer tells no resolution");
    const auto layoutOf = [&](const PageImage& page) {
        const double dpi = page.dotsPerInch > 0 ? page.dotsPerInch : renderDpi;
        const double widthPoints = page.width / dpi * pointsPerInch;
        const double heightPoints = page.height / dpi * pointsPerInch;
        return defaults->forPage(printer, widthPoints > heightPoints,
                                 standardPaperFor(widthPoints, heightPoints));
    };

    // The job starts with the first page's paper: some drivers set the paper once, when the
    // document starts, and only turn it for the pages after.
    PageImage page;
    try {
        page = pages.render(0, renderDpi);
    } catch (const std::exception& e) {
        throw PrintNotStarted(e.what());
    }
    DeviceMode current = layoutOf(page);
    const PrinterDc dc(printer, current.get());
    if (!dc.get())
        notStarted("The printer could not be opened");

    Job job(dc.get(), toWide(documentName));
    if (!job.started())
        notStarted("The printer did not take the job");
    // Before a page of it was handed over, a job withdrawn cannot print anything; after, the
    // spooler may already be printing that page.
    bool pageHandedOver = false;
    const auto withdrawn = [&] {
        return job.withdraw() && !pageHandedOver ? PrintOutcome::failed : PrintOutcome::unconfirmed;
    };

    for (int index = 0; index < count; ++index) {
        if (index > 0) {
            try {
                page = pages.render(index, renderDpi);
            } catch (const std::exception&) {
                return withdrawn();
            }
        }
        const DeviceMode wanted = layoutOf(page);
        // The layout changes only between pages, and only when this page needs another one.
        if (!current.sameLayout(wanted)) {
            if (!::ResetDCW(dc.get(), wanted.get()))
                return withdrawn();
            current = wanted;
        }
        if (::StartPage(dc.get()) <= 0)
            return withdrawn();
        const double dpi = page.dotsPerInch > 0 ? page.dotsPerInch : renderDpi;
        const bool drawn = drawPage(dc.get(), page, dpi);
        const bool ended = ::EndPage(dc.get()) > 0;
        pageHandedOver = pageHandedOver || ended;
        if (!ended || !drawn)
            return withdrawn();
    }
    if (!job.end())
        return withdrawn();
    return PrintOutcome::printed;
}

} // namespace telvora
