#pragma once

#include <QByteArray>

#include <string>
#include <vector>

namespace telvora::bench {

// The kinds of received fax that the stamp benchmark measures, made afresh and the same every
// time, so that no binary document lives in the repository.
struct FaxDocument {
    std::string name;        // "text", "grey-scan", "bit-scan"
    std::string description; // for the report
    int pages = 0;
    QByteArray pdf;
};

// A fax typed on a computer: vector text on US Letter pages.
QByteArray textFax(int pages);
// A fax scanned in grey at 200 dpi: every page one grey JPEG over the whole page.
QByteArray greyScanFax(int pages);
// A fax as fax machines send it: every page a 1-bit image at 204 × 196 dpi.
QByteArray bitScanFax(int pages);

// The three kinds at the sizes the benchmark uses: 100 text pages, 20 grey and 5 1-bit scans.
std::vector<FaxDocument> benchmarkFaxes();

} // namespace telvora::bench
