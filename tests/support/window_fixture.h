// A main window over the fake decoding library, with recording prompts and a file
// dialog that answers what the test tells it.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QProgressBar>

#include <array>
#include <deque>
#include <memory>

#include "audio_player.h"
#include "fake_decoder.h"
#include "progress_bar.h"
#include "scripted_chooser.h"
#include "main_menu.h"
#include "resource.h"
#include "song_store.h"
#include "sonvik_dlg.h"
#include "status_bar.h"
#include "test_support.h"
#include "track_bar.h"

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_decoder::Reset();
        dlg = std::make_unique<CSonvikDlg>();
        g_pMainDlg = dlg.get();
        dlg->CreateAndInitialize();
        fake_decoder::ClearCalls();
    }
    void TearDown() override {
        dlg.reset();
        g_pMainDlg = nullptr;
    }

    // Opens a song through the file dialog (as "/music/<title>").
    void Open(const QString& title) {
        chooser.answers.push_back({title, "/music/" + title});
        dlg->OnOpen();
    }
    void Notify(uint8_t state) {
        fake_decoder::PostState(state);
        Pump();
    }
    void NotifyPosition(int32_t position) {
        fake_decoder::PostInt(76, position);
        Pump();
    }
    std::vector<std::string> Sent() {
        auto c = fake_decoder::Commands();
        fake_decoder::ClearCalls();
        return c;
    }
    QString Status(int part) const { return dlg->m_statusBar->GetText(part); }
    bool Enabled(int id) const { return dlg->GetMenuHandle()->IsEnabled(id); }
    bool Checked(int id) const { return dlg->GetMenuHandle()->IsChecked(id); }
    QStringList Lines(QListWidget* list) const {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    void LastPromptIs(const QString& text, const QString& caption) {
        ASSERT_FALSE(prompt.shown.empty());
        EXPECT_EQ(prompt.shown.back().text, text);
        EXPECT_EQ(prompt.shown.back().caption, caption);
        EXPECT_EQ(prompt.shown.back().flags, static_cast<unsigned>(MB_ICONEXCLAMATION));
        EXPECT_EQ(prompt.shown.back().owner, dlg.get());
    }

    RecordingPrompt prompt;
    ScriptedChooser chooser;
    std::unique_ptr<CSonvikDlg> dlg;
};
