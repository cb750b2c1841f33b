// Compares, on the three kinds of received fax (typed text, grey scans, 1-bit scans at 204 × 196
// dpi), the program's stamper (the stamp_file command beside this program) with the bare
// renderers that no stamper can beat (pdftoppm -r 200 -gray, mutool draw -r 200 -c gray) and
// with the tool pipeline a user would script instead (pdftoppm to JPEGs at quality 85, then
// img2pdf). Every run is a process of its own, so that its peak memory is its own; the methods
// take turns round after round, so that a busy machine slows them alike, and each figure is the
// median of its rounds.
//
//   stamp_bench [--rounds N]         the comparison, medians of N rounds (3)
//   stamp_bench --documents DIR      write the three faxes that the comparison stamps into DIR

#include "fax_documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using telvora::bench::FaxDocument;

struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs a command to its end and returns its wall time and peak resident memory. A child's peak
// counts what it had before its exec, so a forked copy of this program would start at this
// program's size: the command is started by a small runner (this program's --run, before it
// loads anything), which reports through a pipe.
Run measure(const std::vector<std::string>& command) {
    std::vector<std::string> runner{QCoreApplication::applicationFilePath().toStdString(), "--run"};
    runner.insert(runner.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const auto& part : runner)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe(report) != 0)
        throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        dup2(report[1], STDOUT_FILENO);
        close(report[0]);
        execv(argv[0], argv.data());
        std::_Exit(127);
    }
    close(report[1]);
    char text[128] = {};
    std::size_t length = 0;
    for (ssize_t got = 0; length + 1 < sizeof text &&
                          (got = read(report[0], text + length, sizeof text - 1 - length)) > 0;)
        length += static_cast<std::size_t>(got);
    close(report[0]);
    int status = 0;
    Run run;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || std::sscanf(text, "%lf %ld", &run.seconds, &run.peakKiB) != 2)
        throw std::runtime_error("failed: " + command.front());
    return run;
}

// The runner: starts the command, waits for it and prints its wall seconds and peak KiB.
int runOne(char** command) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(command[0], command);
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return 1;
    std::printf("%.6f %ld\n", std::chrono::duration<double>(Clock::now() - start).count(),
                usage.ru_maxrss);
    return 0;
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

void row(const char* label, const Run& run, double outputMiB, const Run& stamper) {
    std::printf("  %-40s %8.2f s %9.1f MiB %8.1f MiB   stamper %5.2fx time %5.2fx memory\n", label,
                run.seconds, run.peakKiB / 1024.0, outputMiB, stamper.seconds / run.seconds,
                double(stamper.peakKiB) / double(run.peakKiB));
}

void writeDocuments(const QString& dir, const std::vector<FaxDocument>& faxes) {
    QDir().mkpath(dir);
    for (const FaxDocument& fax : faxes) {
        QFile file(dir + "/" + QString::fromStdString(fax.name) + ".pdf");
        if (!file.open(QIODevice::WriteOnly) || file.write(fax.pdf) != fax.pdf.size())
            throw std::runtime_error("cannot write " + file.fileName().toStdString());
    }
}

int compare(int rounds) {
    QTemporaryDir work;
    if (!work.isValid())
        return 2;
    const std::string stampFile =
        (QCoreApplication::applicationDirPath() + "/stamp_file").toStdString();
    const std::vector<FaxDocument> faxes = telvora::bench::benchmarkFaxes();
    writeDocuments(work.path(), faxes);
    std::printf("Stamping at 200 dpi; every run is a process of its own; medians of %d rounds.\n",
                rounds);
    std::printf("  %-40s %10s %13s %11s   %s\n", "", "wall", "peak RSS", "output",
                "stamper against it");
    for (const FaxDocument& fax : faxes) {
        const QString dir = work.path() + "/" + QString::fromStdString(fax.name);
        QDir().mkpath(dir);
        const std::string in =
            (work.path() + "/" + QString::fromStdString(fax.name) + ".pdf").toStdString();
        std::printf("%s (%.1f MiB):\n", fax.description.c_str(), fax.pdf.size() / 1048576.0);

        std::vector<Run> stampeds, poppler, mupdf, tools;
        const QString stampedFile = dir + "/stamped.pdf";
        auto clear = [&](const QString& pattern) {
            for (const auto& file : filesIn(dir, pattern))
                QFile::remove(QString::fromStdString(file));
        };
        for (int round = 0; round < rounds; ++round) {
            stampeds.push_back(measure({stampFile, in, stampedFile.toStdString(), "--from",
                                        "+15551234567", "--received", "2024-03-05T20:07:00Z"}));
            poppler.push_back(
                measure({"pdftoppm", "-r", "200", "-gray", in, (dir + "/g").toStdString()}));
            clear("g-*.pgm");
            mupdf.push_back(measure({"mutool", "draw", "-q", "-r", "200", "-c", "gray", "-o",
                                     (dir + "/m-%d.pgm").toStdString(), in}));
            clear("m-*.pgm");

            const Run render = measure({"pdftoppm", "-r", "200", "-gray", "-jpeg", "-jpegopt",
                                        "quality=85", in, (dir + "/j").toStdString()});
            std::vector<std::string> assemble{"img2pdf", "-o", (dir + "/tools.pdf").toStdString()};
            const auto images = filesIn(dir, "j-*.jpg");
            assemble.insert(assemble.end(), images.begin(), images.end());
            const Run assembled = measure(assemble);
            tools.push_back(Run{render.seconds + assembled.seconds,
                                std::max(render.peakKiB, assembled.peakKiB)});
            clear("j-*.jpg");
        }
        const double stampedMiB = QFileInfo(stampedFile).size() / 1048576.0;
        const double toolsMiB = QFileInfo(dir + "/tools.pdf").size() / 1048576.0;
        const Run stamped = median(stampeds);
        row("stamper (stamp_file)", stamped, stampedMiB, stamped);
        row("render only: pdftoppm -r 200 -gray", median(poppler), 0, stamped);
        row("render only: mutool draw -r 200 -c gray", median(mupdf), 0, stamped);
        row("script: pdftoppm -jpeg q85 + img2pdf", median(tools), toolsMiB, stamped);
        const double rasterMiB = 1700.0 * 2200 * 4 / 1048576.0;
        std::printf("  memory goal: one page's RGBA raster %.1f MiB + JPEGs %.1f MiB + 40 MiB ="
                    " %.1f MiB; the stamper's peak %.1f MiB\n",
                    rasterMiB, stampedMiB, rasterMiB + stampedMiB + 40, stamped.peakKiB / 1024.0);
        QDir(dir).removeRecursively();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--run")
        return runOne(argv + 2);
    try {
        // The scans are drawn with Qt's painter, which needs fonts but no screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        if (argc == 3 && std::string(argv[1]) == "--documents") {
            writeDocuments(QString::fromLocal8Bit(argv[2]), telvora::bench::benchmarkFaxes());
            return 0;
        }
        if (argc == 3 && std::string(argv[1]) == "--rounds")
            return compare(std::max(1, std::atoi(argv[2])));
        if (argc != 1) {
            std::fprintf(stderr, "usage: stamp_bench [--rounds N] | --documents DIR\n");
            return 2;
        }
        return compare(3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stamp_bench: %s\n", error.what());
        return 1;
    }
}
