#pragma once

#include "printing/page_image.h"
#include "printing/print_outcome.h"
#include "printing/printer_info.h"

#include <string>
#include <vector>

namespace telvora {

// The printers the Windows spooler knows, local ones and connections, in its order; the id and
// the name are the spooler's printer name. Throws PrintingServiceUnreachable when it cannot be
// asked, as when its service is stopped.
// Blocking.
std::vector<PrinterInfo> listSpoolerPrinters();

// The pages of a document, rendered on demand at the printer's resolution.
class SpooledPages {
public:
    virtual ~SpooledPages() = default;
    virtual int pageCount() = 0;
    virtual PageImage render(int index, int dotsPerInch) = 0;
};

// Prints the pages as one job through the printer's device context, with the printer's own
// settings except that each page gets the orientation, and where one fits the paper size, of its
// own shape. The job carries `documentName`, which the spooler shows as the document's name.
// A printer not listed now gives printerMissing, and no job. Whatever goes wrong before the
// spooler holds a page of the job (a spooler that cannot be asked, a document that cannot be
// read, a printer that refuses its settings or the job) throws PrintNotStarted with the cause:
// nothing can print. Once a page was handed over, the job is withdrawn and the print is
// unconfirmed, since that page may be printing; so is a job that could not be withdrawn.
// Blocking.
PrintOutcome printOnSpooler(const std::string& printerId, const std::string& documentName,
                            SpooledPages& pages);

// The paper of a standard size that a page of this size in points fits (either way round), as
// the spooler numbers it; 0 when none is close enough.
short standardPaperFor(double widthPoints, double heightPoints);

} // namespace telvora
