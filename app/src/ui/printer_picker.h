#pragma once

#include "printing/printer_info.h"

#include <QComboBox>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

// The printer choice: one entry per listed printer, the chosen one selected, or a hint when none
// of them is the chosen one. After the user picks a printer it gives up the keyboard focus.
class PrinterPicker : public QComboBox {
    Q_OBJECT
public:
    explicit PrinterPicker(std::function<void(PrinterInfo)> onPick, QWidget* parent = nullptr);
    ~PrinterPicker() override;

    // Shows these printers with the saved choice; entries that did not change stay as they are,
    // so an open list stays open.
    void setPrinters(const std::vector<PrinterInfo>& printers,
                     const std::optional<std::string>& printerId,
                     const std::optional<std::string>& printerName);

    // What the picker reads when no entry is selected.
    static QString hint(const std::vector<PrinterInfo>& printers,
                        const std::optional<std::string>& printerName);
    static QString entryText(const PrinterInfo& printer);

    void showPopup() override;

protected:
    // A name too long for the field ends in an ellipsis instead of being cut off.
    void paintEvent(QPaintEvent* event) override;

private:
    void _picked(int index);
    void _checkFocus();

    std::function<void(PrinterInfo)> onPick_;
    std::vector<PrinterInfo> printers_;
    bool giveUpFocus_ = false;
    QMetaObject::Connection focusWatch_;
};

} // namespace telvora
