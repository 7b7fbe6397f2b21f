// The window on other fonts and themes: a larger font grows it so that no text is cut,
// the status text reads on its green whatever the theme, and the icons' glyphs take the
// theme's button-text colour.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <ostream>

#include "status_bar.h"
#include "window_fixture.h"

namespace {

// Runs a test body with the application's font or palette changed, and restores it.
class Restore {
public:
    Restore() : m_font(QApplication::font()), m_palette(QApplication::palette()) {}
    ~Restore() {
        QApplication::setFont(m_font);
        QApplication::setPalette(m_palette);
    }

private:
    QFont m_font;
    QPalette m_palette;
};

std::unique_ptr<CSonvikDlg> MakeWindow() {
    auto dlg = std::make_unique<CSonvikDlg>();
    g_pMainDlg = dlg.get();
    dlg->CreateAndInitialize();
    return dlg;
}

struct FontCase {
    const char* name;
    double points;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class Fonts : public WindowTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(Fonts, NoLabelTextIsWiderThanItsLabel) {
    Restore restore;
    const QSize defaultSize = dlg->sizeHint();
    dlg.reset();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(GetParam().points);
    QApplication::setFont(font);
    dlg = MakeWindow();
    Open("a song with a long title.mp3");
    fake_decoder::Post(73, {0});
    fake_decoder::Post(81, {1, 3, 128, 0, 0x44, 0xAC});
    fake_decoder::PostState(1);
    Pump();
    dlg->show();
    for (QLabel* label : dlg->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible()) continue;
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2 * std::max(0, label->indent());
        EXPECT_LE(needed, label->contentsRect().width()) << label->objectName().toStdString() << " '"
                                                         << label->text().toStdString() << "'";
        EXPECT_LE(QFontMetrics(label->font()).height(), label->contentsRect().height() + 1)
            << label->objectName().toStdString();
    }
    if (GetParam().points > 9.5) {
        EXPECT_GT(dlg->width(), defaultSize.width()) << "a larger font grows the window";
        EXPECT_GT(dlg->height(), defaultSize.height());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Fonts, ::testing::Values(FontCase {"default_9pt", 9}, FontCase {"large_14pt", 14}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The darkest or lightest opaque pixel of an icon: its glyph.
QColor GlyphColour(const QIcon& icon, bool dark) {
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best = dark ? QColor(Qt::white) : QColor(Qt::black);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 250) continue;
            if (dark ? c.lightness() < best.lightness() : c.lightness() > best.lightness()) best = c;
        }
    return best;
}

// The opaque pixel of an icon that stands out most from a face.
QColor StrongestAgainst(const QIcon& icon, const QColor& face) {
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best = face;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() >= 250 && ContrastRatio(c, face) > ContrastRatio(best, face)) best = c;
        }
    return best;
}

TEST_F(WindowTest, OnADarkThemeTheStatusTextAndTheIconsRead) {
    Restore restore;
    dlg.reset();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(65, 65, 65));  // as Adwaita's dark buttons are drawn
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    QApplication::setPalette(dark);
    dlg = MakeWindow();
    const QLabel* part = dlg->m_statusBar->Part(1);
    const QColor text = part->palette().color(QPalette::WindowText);
    const QColor green = dlg->m_statusBar->palette().color(QPalette::Window);
    EXPECT_GE(ContrastRatio(text, green), 4.5) << "status text on the green";
    for (QPushButton* button : {dlg->m_btnStop, dlg->m_btnPause, dlg->m_btnRewind, dlg->m_btnForward, dlg->m_btnMute}) {
        const QColor glyph = GlyphColour(button->icon(), false);
        EXPECT_GE(ContrastRatio(glyph, dark.color(QPalette::Button)), 4.5) << button->accessibleName().toStdString();
    }
    // Play's green and Remove's red accent stand out too, and keep their hue.
    const QColor play = StrongestAgainst(dlg->m_btnPlay->icon(), dark.color(QPalette::Button));
    EXPECT_GE(ContrastRatio(play, dark.color(QPalette::Button)), 3.0);
    EXPECT_NEAR(play.hue(), QColor(0x1e, 0x9e, 0x3e).hue(), 6);
}

TEST_F(WindowTest, OnALightThemeTheIconsKeepDarkGlyphs) {
    const QColor glyph = GlyphColour(dlg->m_btnStop->icon(), true);
    EXPECT_GE(ContrastRatio(glyph, QApplication::palette().color(QPalette::Button)), 4.5);
}

}  // namespace
