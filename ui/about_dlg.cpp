#include "about_dlg.h"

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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(client);
    setWindowTitle(QStringLiteral("About Sonvik"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(LoadProgramIcon(IDR_MAINFRAME));
    m_ui->icon->setPixmap(LoadProgramIcon(IDR_MAINFRAME).pixmap(32, 32));
    m_ui->btnOK->setDefault(true);
    connect(m_ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

CAboutDlg::~CAboutDlg() { delete m_ui; }
