// Stamps a 20-page and a 100-page fax and prints, side by side, the wall time, pages per second
// and peak resident memory of the stamper, of the bare rendering that no stamper can beat
// (pdftoppm -r 200 -gray) and of the tool pipeline a user would script instead (pdftoppm to
// JPEGs at quality 85, then img2pdf). Every run is a process of its own, so that its peak
// memory is its own. The stamper also runs once with glibc limited to one malloc arena
// (GLIBC_TUNABLES=glibc.malloc.arena_max=1), which a host program may choose.
//
//   stamp_bench [--rounds N]         the comparison, medians of N rounds (3)
//   stamp_bench --stamp IN OUT       stamp one document (what the comparison runs)
//   stamp_bench --fax PAGES OUT      write the kind of fax that the comparison stamps

#include "printing/page_stamp.h"
#include "printing/printing_rasterizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <hpdf.h>
#include <poppler-qt6.h>
#include <qcoro/qcorotask.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray save(HPDF_Doc doc) {
    if (HPDF_SaveToStream(doc) != HPDF_OK)
        throw std::runtime_error("could not write a document");
    HPDF_UINT32 size = HPDF_GetStreamSize(doc);
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    HPDF_ResetStream(doc);
    HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    bytes.truncate(static_cast<qsizetype>(size));
    return bytes;
}

// A letter page of typed text, as a sender's machine would put it on paper.
QByteArray typedPage(int seed) {
    const std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> doc(
        HPDF_New(nullptr, nullptr), &HPDF_Free);
    HPDF_Font regular = HPDF_GetFont(doc.get(), "Helvetica", nullptr);
    HPDF_Font bold = HPDF_GetFont(doc.get(), "Helvetica-Bold", nullptr);
    HPDF_Page page = HPDF_AddPage(doc.get());
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, bold, 28);
    HPDF_Page_TextOut(page, 72, 700, "FAX");
    HPDF_Page_SetFontAndSize(page, regular, 11);
    static const char* words[] = {"invoice",  "order",   "the",       "payment", "of",
                                  "delivery", "please",  "signed",    "amount",  "due",
                                  "and",      "account", "reference", "copy",    "attached",
                                  "for",      "records", "to"};
    std::mt19937 random(static_cast<unsigned>(seed));
    for (int line = 0; line < 44; ++line) {
        std::string text;
        while (text.size() < 80)
            text += std::string(words[random() % std::size(words)]) + " ";
        HPDF_Page_TextOut(page, 72, static_cast<HPDF_REAL>(660 - line * 13), text.c_str());
    }
    HPDF_Page_EndText(page);
    HPDF_Page_Rectangle(page, 72, 60, 180, 1.5);
    HPDF_Page_Fill(page);
    return save(doc.get());
}

// A received fax: every page a 1-bit scan at 200 dots per inch, as fax machines send them.
QByteArray scannedFax(int pages) {
    std::vector<std::vector<std::uint8_t>> scans;
    int width = 0;
    int height = 0;
    for (int seed = 0; seed < 5; ++seed) {
        const auto document = Poppler::Document::loadFromData(typedPage(seed));
        QImage grey =
            document->page(0)->renderToImage(200, 200).convertToFormat(QImage::Format_Grayscale8);
        width = grey.width();
        height = grey.height();
        const int rowBytes = (width + 7) / 8;
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(rowBytes * height), 0xFF);
        for (int y = 0; y < height; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                if (row[x] < 128)
                    bits[static_cast<std::size_t>(y * rowBytes + x / 8)] &=
                        static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
            }
        }
        scans.push_back(std::move(bits));
    }
    const std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> doc(
        HPDF_New(nullptr, nullptr), &HPDF_Free);
    HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
    for (int n = 0; n < pages; ++n) {
        const auto& bits = scans[static_cast<std::size_t>(n) % scans.size()];
        HPDF_Image image =
            HPDF_LoadRawImageFromMem(doc.get(), bits.data(), static_cast<HPDF_UINT>(width),
                                     static_cast<HPDF_UINT>(height), HPDF_CS_DEVICE_GRAY, 1);
        HPDF_Page page = HPDF_AddPage(doc.get());
        HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width * 72.0 / 200));
        HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height * 72.0 / 200));
        HPDF_Page_DrawImage(page, image, 0, 0, static_cast<HPDF_REAL>(width * 72.0 / 200),
                            static_cast<HPDF_REAL>(height * 72.0 / 200));
    }
    return save(doc.get());
}

int stampOne(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QFile in(argv[2]);
    if (!in.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray pdf = in.readAll();
    in.close();
    int status = 1;
    const telvora::PageStamper stamper(std::make_shared<telvora::PrintingRasterizer>());
    auto run = [&]() -> QCoro::Task<void> {
        try {
            const QByteArray stamped = co_await stamper.stamp(pdf, std::nullopt, "+15551234567",
                                                              telvora::fromUtc(2024, 3, 5, 20, 7));
            QFile out(argv[3]);
            if (out.open(QIODevice::WriteOnly) && out.write(stamped) == stamped.size())
                status = 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "stamping failed: %s\n", error.what());
        }
        app.quit();
    };
    auto task = run();
    app.exec();
    return status;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs a command to its end; its wall time and its peak resident memory (with its children's).
Run measure(const std::vector<std::string>& command, const char* tunables = nullptr) {
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (tunables)
            setenv("GLIBC_TUNABLES", tunables, 1);
        execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + command.front());
    return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

std::vector<std::string> filesIn(const QString& dir, const QString& pattern) {
    std::vector<std::string> files;
    const QStringList names = QDir(dir).entryList({pattern}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        files.push_back((dir + "/" + name).toStdString());
    return files;
}

// The median wall time and, apart, the median peak memory of some runs.
Run median(std::vector<Run> runs) {
    const auto middle = runs.size() / 2;
    std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(middle), runs.end(),
                     [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const double seconds = runs[middle].seconds;
    std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(middle), runs.end(),
                     [](const Run& a, const Run& b) { return a.peakKiB < b.peakKiB; });
    return Run{seconds, runs[middle].peakKiB};
}

void row(const char* label, int pages, const Run& run, double outputMiB, double floorSeconds) {
    std::printf("  %-36s %8.2f s %8.1f p/s %9.1f MiB %9.1f MiB %7.2fx\n", label, run.seconds,
                pages / run.seconds, run.peakKiB / 1024.0, outputMiB, run.seconds / floorSeconds);
}

int compare(int argc, char** argv, int rounds) {
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid())
        return 2;
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::printf("Stamping at 200 dpi; every run is a process of its own; medians of %d rounds.\n",
                rounds);
    std::printf("  %-36s %10s %12s %13s %13s %8s\n", "", "wall", "pages/s", "peak RSS", "output",
                "vs floor");
    for (const int pages : {20, 100}) {
        const QString dir = work.path() + "/" + QString::number(pages);
        QDir().mkpath(dir);
        const QString fax = dir + "/fax.pdf";
        QFile file(fax);
        if (!file.open(QIODevice::WriteOnly) || file.write(scannedFax(pages)) < 0)
            return 2;
        file.close();
        const double faxMiB = QFileInfo(fax).size() / 1048576.0;
        std::printf("%d-page fax (%.1f MiB, 1-bit scans, US Letter):\n", pages, faxMiB);

        // The methods take turns, round after round, so that a busy machine slows them alike;
        // each figure is the median of its rounds.
        std::vector<Run> floors, stampeds, oneArenas, toolRuns;
        const QString stampedFile = dir + "/stamped.pdf";
        for (int round = 0; round < rounds; ++round) {
            floors.push_back(measure(
                {"pdftoppm", "-r", "200", "-gray", fax.toStdString(), (dir + "/g").toStdString()}));
            for (const auto& image : filesIn(dir, "g-*.pgm"))
                QFile::remove(QString::fromStdString(image));

            stampeds.push_back(
                measure({self, "--stamp", fax.toStdString(), stampedFile.toStdString()}));
            // The renderer's large buffers come and go on a pool thread; with one malloc arena
            // they are reused instead of being given back and faulted in again for every page.
            oneArenas.push_back(
                measure({self, "--stamp", fax.toStdString(), stampedFile.toStdString()},
                        "glibc.malloc.arena_max=1"));

            const Run render =
                measure({"pdftoppm", "-r", "200", "-gray", "-jpeg", "-jpegopt", "quality=85",
                         fax.toStdString(), (dir + "/j").toStdString()});
            std::vector<std::string> assemble{"img2pdf", "-o", (dir + "/tools.pdf").toStdString()};
            const auto images = filesIn(dir, "j-*.jpg");
            assemble.insert(assemble.end(), images.begin(), images.end());
            const Run assembled = measure(assemble);
            toolRuns.push_back(Run{render.seconds + assembled.seconds,
                                   std::max(render.peakKiB, assembled.peakKiB)});
            for (const auto& image : images)
                QFile::remove(QString::fromStdString(image));
        }
        const double stampedMiB = QFileInfo(stampedFile).size() / 1048576.0;
        const double toolsMiB = QFileInfo(dir + "/tools.pdf").size() / 1048576.0;
        const Run floor = median(floors);
        const Run stamped = median(stampeds);

        row("floor: pdftoppm -r 200 -gray", pages, floor, 0, floor.seconds);
        row("PageStamper.stamp", pages, stamped, stampedMiB, floor.seconds);
        row("PageStamper.stamp, one malloc arena", pages, median(oneArenas), stampedMiB,
            floor.seconds);
        row("tools: pdftoppm -jpeg q85 + img2pdf", pages, median(toolRuns), toolsMiB,
            floor.seconds);
        const double rasterMiB = 1700.0 * 2200 * 4 / 1048576.0;
        std::printf("  memory goal: one page's raster %.1f MiB + JPEGs %.1f MiB + 60 MiB = %.1f MiB"
                    " (stamper's peak %.1f MiB)\n",
                    rasterMiB, stampedMiB, rasterMiB + stampedMiB + 60, stamped.peakKiB / 1024.0);
        QDir(dir).removeRecursively();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--stamp")
            return stampOne(argc, argv);
        if (argc == 4 && std::string(argv[1]) == "--fax") {
            QCoreApplication app(argc, argv);
            QFile out(argv[3]);
            return out.open(QIODevice::WriteOnly) && out.write(scannedFax(std::atoi(argv[2]))) > 0
                       ? 0
                       : 1;
        }
        if (argc == 3 && std::string(argv[1]) == "--rounds")
            return compare(argc, argv, std::max(1, std::atoi(argv[2])));
        return compare(argc, argv, 3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stamp_bench: %s\n", error.what());
        return 1;
    }
}
