/*
 * Sets up the content widget with locale, colours and style sheet before it creates the home page,
 * and offers a separate message box for a failed start.
 */
#include "ui/telvora_print_app.h"

#include "ui/home_page.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QLocale>
#include <QMessageBox>

namespace telvora {

TelvoraPrintApp::TelvoraPrintApp(AppController& controller, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("telvoraPrintApp"));
    setWindowTitle(QString::fromUtf8(title));
    // US English is the only language; dates, numbers and the layout direction follow it.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Affects QLocale objects made by default from here on, so it has to come before the home page
    // is built.
    QLocale::setDefault(english);
    setLocale(english);
    setLayoutDirection(Qt::LeftToRight);

    setAutoFillBackground(true);
    setAttribute(Qt::WA_StyledBackground);
    setPalette(theme::palette());
    setStyleSheet(theme::styleSheet());

    home_ = new HomePage(controller, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home_);
}

QMessageBox* showStartFailure(QWidget* window, const QString& reason) {
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(TelvoraPrintApp::title),
                                QStringLiteral("Telvora Connect could not start: ") + reason,
                                QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("startFailure"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and blocks only the parent window. The box deletes itself when
    // closed, so a caller must not keep the returned pointer beyond that.
    box->open();
    return box;
}

} // namespace telvora
