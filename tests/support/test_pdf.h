#pragma once

#include <QByteArray>
#include <QStringList>

#include <string>
#include <vector>

namespace telvora::test {

// A page of a generated test document, in points.
struct TestPage {
    double width = 612; // US Letter
    double height = 792;
    double squareRed = 0; // the colour of the square, 0..1 a channel
    double squareGreen = 0;
    double squareBlue = 0;
};

// A PDF whose pages each show a one-inch square (black unless told) whose top left corner is
// an inch from the top left corner of the page, and the text "Sample page N"; generated afresh
// so that no binary document lives in the repository.
QByteArray makeTestPdf(const std::vector<TestPage>& pages);
QByteArray makeTestPdf(int letterPages);

// Runs a command-line tool and returns what it wrote on standard output; a tool that fails
// throws.
QByteArray runTool(const QString& program, const QStringList& arguments);

// The text of one page (1-based) as pdftotext reads it, without the trailing page break.
std::string pdfPageText(const QByteArray& pdf, int page);

} // namespace telvora::test
