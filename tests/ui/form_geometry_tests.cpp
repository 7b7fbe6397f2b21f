// The Designer forms as Designer keeps them: every control carries its template
// rectangle in dialog units ("dialogUnits"), and its geometry is that rectangle at the
// forms' own 1.5 x 1.625 pixels per unit, halves rounded to even. Labels are wider where their text needs it:
// each such exception is named here.
#include <gtest/gtest.h>

#include <QWidget>

#include <cmath>
#include <map>
#include <ostream>
#include <string>

#include "test_support.h"
#include "ui_about_dlg.h"
#include "ui_sonvik_dlg.h"

namespace {

constexpr double kUnitX = 1.5;
constexpr double kUnitY = 1.625;

// Pixels added to a label's template width so that its text is never cut.
const std::map<std::string, int> kWiderLabels = {
    {"labelHistory", 40},   // "History List" in 28 units
    {"labelPlayList", 24},  // "My Play List" in 45 units
    {"labelDecoder", 90},   // the decoder credit in 144 units
};

struct FormCase {
    const char* name;
    void (*setUp)(QWidget*);
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class Forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(Forms, EveryControlSitsAtItsDialogUnits) {
    QWidget form;
    GetParam().setUp(&form);
    QList<QWidget*> controls = form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    controls.prepend(&form);
    ASSERT_GT(controls.size(), 1);
    for (const QWidget* control : controls) {
        const std::string name = control->objectName().toStdString();
        SCOPED_TRACE(name);
        const QVariant units = control->property("dialogUnits");
        ASSERT_TRUE(units.isValid()) << "no dialogUnits property";
        const QRect du = units.toRect();
        const auto wider = kWiderLabels.find(name);
        const int extra = wider != kWiderLabels.end() ? wider->second : 0;
        const auto pixels = [](int count, double perUnit) { return static_cast<int>(std::nearbyint(count * perUnit)); };
        const QRect expected(pixels(du.x(), kUnitX), pixels(du.y(), kUnitY), pixels(du.width(), kUnitX) + extra,
                             pixels(du.height(), kUnitY));
        EXPECT_EQ(control->geometry(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Forms,
                         ::testing::Values(FormCase {"main_window", [](QWidget* w) { Ui::SonvikDlg().setupUi(w); }},
                                           FormCase {"about_box", [](QWidget* w) { Ui::AboutDlg().setupUi(w); }}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
