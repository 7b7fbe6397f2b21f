/*
 * Builds the About box by putting a generated form into an inner widget and letting a margin-free
 * layout size the dialog around it. All the work is in the constructor; afterwards a click on OK
 * closes the dialog as accepted.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "resource.h"
#include "sonvik_dlg.h"
#include "ui_about_dlg.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(new Ui::AboutDlg) {
    auto* client = new QWidget(this);
    m_ui->setupUi(client);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog takes the layout's size hint and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(client);
    setWindowTitle(QStringLiteral("About Sonvik"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(LoadProgramIcon(IDR_MAINFRAME));
    m_ui->icon->setPixmap(LoadProgramIcon(IDR_MAINFRAME).pixmap(32, 32));
    // Beside the program's own texts: the licenses of the decoder and of the program.
    auto* credits = new QLabel(QStringLiteral("libmpg123 is licensed under the LGPL 2.1.\n"
                                              "Sonvik is free software under the MIT License."),
                               client);
    credits->setObjectName(QStringLiteral("labelCredits"));
    credits->setTextFormat(Qt::PlainText);
    // Placed by hand in the client's coordinates, since no layout manages this label: it spans x
    // 60 to 380 and y 36 to 70.
    credits->setGeometry(60, 36, 320, 34);
    m_ui->btnOK->setDefault(true);
    connect(m_ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

CAboutDlg::~CAboutDlg() = default;  // here, where Ui::AboutDlg is complete
