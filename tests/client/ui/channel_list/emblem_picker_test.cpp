// The emblem picker of the create form and the emblem editor of the edit
// form on the headless GUI: what each click asks for, "…" while a pick
// runs, the cross, "Убрать" only with an emblem, and the emblem moved into
// the create intent.

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/channel_list/channel_forms.h"
#include "ui/channel_list/emblem_picker.h"

namespace {

class EmblemForms : public ::testing::Test {
 protected:
  std::function<void()> drawing(std::function<void()> body) {
    return [body] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(520, 600));
      ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
      body();
      ImGui::End();
    };
  }
  std::function<void()> create_form() {
    return drawing([this] {
      ui::ChannelFormIntents i;
      ui::draw_create_channel_form(ui.ctx(), std::nullopt, fields, i);
      intents.push_back(std::move(i));
    });
  }
  std::function<void()> edit_form(bool has_emblem) {
    return drawing([this, has_emblem] {
      ui::ChannelFormIntents i;
      ui::draw_edit_form(ui.ctx(), 12, false, 0, fields, i, has_emblem);
      intents.push_back(std::move(i));
    });
  }
  bool asked_pick(std::optional<std::uint32_t> channel) const {
    for (const auto& i : intents)
      if (i.pick_emblem && i.pick_emblem->channel == channel) return true;
    return false;
  }
  testui::HeadlessUi ui{520, 600};
  ui::ChannelFormFields fields;
  std::vector<ui::ChannelFormIntents> intents;
};

TEST(EmblemButton, GlyphOrEllipsis) {
  EXPECT_EQ(ui::emblem_button_text("Эмблема канала", false), "\xee\x8b\x8a  Эмблема канала");
  EXPECT_EQ(ui::emblem_button_text("Эмблема канала", true), "…  Эмблема канала");
}

TEST_F(EmblemForms, CreateFormPickChosenCrossAndCreateCarriesTheEmblem) {
  ui.frame(create_form());
  ui.frame(create_form());
  EXPECT_TRUE(ui.ctx().items().find("emblem_hint"));
  EXPECT_FALSE(ui.ctx().items().find("emblem_clear"));
  ASSERT_TRUE(ui.click("emblem_pick", create_form()));
  EXPECT_TRUE(asked_pick(std::nullopt));
  intents.clear();

  // While the pick runs the button asks for nothing more.
  fields.emblem_busy = true;
  ui.frame(create_form());
  ASSERT_TRUE(ui.click("emblem_pick", create_form()));
  EXPECT_FALSE(asked_pick(std::nullopt));

  // The picture arrived: "выбрана" and the cross; the cross removes it.
  fields.emblem_busy = false;
  fields.channel_emblem = std::vector<std::uint8_t>{1, 2, 3};
  ui.frame(create_form());
  EXPECT_TRUE(ui.ctx().items().find("emblem_chosen"));
  EXPECT_FALSE(ui.ctx().items().find("emblem_hint"));
  ASSERT_TRUE(ui.click("emblem_clear", create_form()));
  EXPECT_FALSE(fields.channel_emblem);
  ui.frame(create_form());
  EXPECT_TRUE(ui.ctx().items().find("emblem_hint"));

  // "Создать" moves the picture into the intent and out of the form.
  fields.channel_emblem = std::vector<std::uint8_t>{9, 8};
  fields.channel_name = " Отряд ";
  intents.clear();
  ASSERT_TRUE(ui.click("channel_form_create", create_form()));
  std::optional<ui::ChannelFormIntents::CreateChannel> created;
  for (auto& i : intents)
    if (i.create_channel) created = i.create_channel;
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "Отряд");
  EXPECT_EQ(created->emblem, (std::vector<std::uint8_t>{9, 8}));
  EXPECT_FALSE(fields.channel_emblem);
}

TEST_F(EmblemForms, EditFormUploadAndRemoveOnlyWithAnEmblem) {
  ui.frame(edit_form(false));
  ui.frame(edit_form(false));
  EXPECT_TRUE(ui.ctx().items().find("emblem_upload"));
  EXPECT_FALSE(ui.ctx().items().find("emblem_remove"));
  ASSERT_TRUE(ui.click("emblem_upload", edit_form(false)));
  EXPECT_TRUE(asked_pick(12u));
  intents.clear();
  ui.frame(edit_form(true));
  ASSERT_TRUE(ui.click("emblem_remove", edit_form(true)));
  std::vector<net::NetCommand> sent;
  for (const auto& i : intents) sent.insert(sent.end(), i.commands.begin(), i.commands.end());
  EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::RemoveChannelEmblem{12}}));
  EXPECT_FALSE(asked_pick(12u));
}

TEST_F(EmblemForms, ResetEmptiesTheChosenEmblem) {
  fields.channel_emblem = std::vector<std::uint8_t>{1};
  ui::reset_create_channel_form(fields);
  EXPECT_FALSE(fields.channel_emblem);
}

}  // namespace
