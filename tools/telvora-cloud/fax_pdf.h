#pragma once

#include <QByteArray>

#include <string>

namespace telvora::sim {

// A small but complete PDF of `pages` pages of the given size in points, each page naming the
// fax and its number, so printing code downstream has a real document to work on.
QByteArray makeFaxPdf(const std::string& label, int pages, double widthPt, double heightPt);

} // namespace telvora::sim
