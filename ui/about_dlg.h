// The About box, from template 100.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDlg;
}

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

private:
    // Deleting it frees only the form's pointers; Qt's parent chain owns the widgets.
    std::unique_ptr<Ui::AboutDlg> m_ui;
};
