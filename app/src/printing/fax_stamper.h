#pragma once

#include "common/timestamp.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace telvora {

// Puts the footer on every page of a fax before it is printed.
class FaxStamper {
public:
    virtual ~FaxStamper() = default;

    // The stamped document. Throws TooManyPagesToStamp when the fax is too long to stamp, or
    // another error when stamping fails; the fax is then printed without the stamp.
    virtual QCoro::Task<QByteArray> stamp(QByteArray pdf, std::optional<int> pageCount,
                                          std::optional<std::string> fromNumber,
                                          std::optional<Timestamp> receivedAt) const = 0;
};

} // namespace telvora
