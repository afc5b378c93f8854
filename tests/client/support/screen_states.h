#pragma once
// The states App holds for the main window and the screens it lays out,
// together for the table tests: the window's own fields are the base (so
// `st.dialogs`, `st.notice` read as on App::main_window), the screens'
// states sit beside them under App's field names (`st.channel_list`,
// `st.dm`...). It converts to what the window's decide and draw take.
// Header only: the tests that include it link ui_main_window.

#include "ui/main_window/main_window.h"

namespace testui {

struct ScreenStates : ui::MainWindowState {
  ui::ChannelListState channel_list;
  ui::ChatState chat;
  ui::ComposerFields composer;
  ui::ChannelHeaderState header;
  ui::MembersColumnState members;
  ui::DmState dm;
  ui::FeedbackState feedback;

  ui::MainWindowParts parts() { return {*this, channel_list, chat, composer, header, members, dm, feedback}; }
  ui::MainWindowPartsRead read() const { return {*this, channel_list, chat, composer, header, members, dm, feedback}; }
  operator ui::MainWindowParts() { return parts(); }
  operator ui::MainWindowPartsRead() const { return read(); }
};

}  // namespace testui
