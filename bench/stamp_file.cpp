// Stamps one PDF with the program's own stamper, so that anyone can measure it on their faxes:
//
//   stamp_file IN.pdf OUT.pdf [--from NUMBER] [--received ISO-TIME] [--pages N]
//
// --pages is the page count an inbox record would give. On failure it prints the stamper's
// message and exits with 1 (2 for a wrong command line or an unreadable input).

#include "common/iso8601.h"
#include "printing/page_stamp.h"
#include "printing/printing_rasterizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <qcoro/qcorotask.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

struct Options {
    QString input;
    QString output;
    // These three stay empty unless given and reach the stamper that way, so an absent page count
    // differs from --pages 0.
    std::optional<std::string> from;
    std::optional<telvora::Timestamp> received;
    std::optional<int> pages;
};

int usage(const char* problem) {
    std::fprintf(stderr,
                 "stamp_file: %s\nusage: stamp_file IN.pdf OUT.pdf [--from NUMBER] "
                 "[--received ISO-TIME] [--pages N]\n",
                 problem);
    return 2;
}

// Reads the arguments in one pass, options and file names in any order; a repeated option keeps
// its last value. The first fault points problem at a literal text and ends the parse, while
// success leaves problem alone. An option that stands last has no value and falls through to the
// "--" branch, so "a.pdf b.pdf --from" is refused there.
std::optional<Options> parse(int argc, char** argv, const char*& problem) {
    Options options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--from" && hasValue) {
            options.from = argv[++i];
        } else if (arg == "--received" && hasValue) {
            options.received = telvora::parseIso(argv[++i]);
            if (!options.received) {
                problem = "--received takes an ISO 8601 time such as 2024-03-05T20:07:00Z";
                return std::nullopt;
            }
        } else if (arg == "--pages" && hasValue) {
            const std::string value = argv[++i];
            int pages = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), pages);
            // from_chars stops at the first character it cannot use, so "3x" parses as 3 and fails
            // the end check. An empty or too large value sets error, "-1" parses but is below the
            // range, and 0 is accepted.
            if (error != std::errc() || end != value.data() + value.size() || pages < 0) {
                problem = "--pages takes a whole number of pages";
                return std::nullopt;
            }
            options.pages = pages;
        } else if (arg.starts_with("--")) {
            problem = "unknown option or missing value";
            return std::nullopt;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        problem = "give one input and one output file";
        return std::nullopt;
    }
    options.input = QString::fromStdString(files[0]);
    options.output = QString::fromStdString(files[1]);
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const char* problem = "";
    const std::optional<Options> options = parse(argc, argv, problem);
    if (!options)
        return usage(problem);

    QCoreApplication app(argc, argv);
    QFile in(options->input);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "stamp_file: cannot read %s: %s\n",
                     options->input.toLocal8Bit().constData(),
                     in.errorString().toLocal8Bit().constData());
        return 2;
    }
    QByteArray pdf = in.readAll();
    in.close();

    // Stays 1 until the output is committed, so a failure on the way there needs no status of its
    // own.
    int status = 1;
    bool done = false;
    const telvora::PageStamper stamper(std::make_shared<telvora::PrintingRasterizer>());
    // The closure has a name because the coroutine reaches its captures through it, so it must
    // outlive the suspended task.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            const QByteArray stamped = co_await stamper.stamp(std::move(pdf), options->pages,
                                                              options->from, options->received);
            // QSaveFile writes to a temporary file and replaces the output at commit, so a short
            // write leaves an existing output as it was.
            QSaveFile out(options->output);
            if (out.open(QIODevice::WriteOnly) && out.write(stamped) == stamped.size() &&
                out.commit())
                status = 0;
            else
                std::fprintf(stderr, "stamp_file: cannot write %s: %s\n",
                             options->output.toLocal8Bit().constData(),
                             out.errorString().toLocal8Bit().constData());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "stamp_file: %s\n", error.what());
        }
        // quit() has no effect before exec() runs, so without this flag a task that finished
        // inside run() would leave main waiting in a loop that nobody ends.
        done = true;
        app.quit();
    };
    auto task = run();
    if (!done) // a refusal before any rendering finishes at once
        app.exec();
    return status;
}
