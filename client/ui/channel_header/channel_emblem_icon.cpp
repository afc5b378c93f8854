// The channel header's emblem icon.

#include "ui/channel_header/channel_emblem_icon.h"

#include <cmath>

#include "art/art.h"
#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme_icons/theme_icons.h"

namespace ui {

// Chooses and draws the round picture at the left of the header, then the title line beside it.
// The decide step reads the snapshot, the header state and the map of emblem versions already
// requested, and changes none of them; what it wants remembered, sent or cleared goes into the
// view. The draw step copies those wishes into its intents and adds pictures the caches did not
// have. apply_emblem_icon then writes the version and the animation reset back. It has to run
// after the draw, or the next frame would ask for the same emblem again.
EmblemIconView decide_channel_emblem_icon(const state::StateSnapshot& s, const ChannelHeaderState& st,
                                          const EmblemVersions& requested, const messages::RoomInfo* room,
                                          bool override_text, double now) {
  EmblemIconView v;
  if (override_text) {
    v.icon = false;
    return v;
  }
  std::optional<std::uint32_t> resolved;
  if (s.current_channel) {
    // A room is listed with its parent channel, so the parent's id replaces the room's and the
    // room shows its channel's emblem. An id not found among the rooms is taken as a channel.
    resolved = *s.current_channel;
    for (const auto& r : s.room_list)
      if (r.id == *s.current_channel) resolved = r.parent;
  }
  if (resolved)
    for (const auto& c : s.channel_list) {
      if (c.id != *resolved || !c.has_emblem) continue;
      auto it = requested.find(c.id);
      // Asks once per version: with 7→2 in the map and channel 7 now at version 3, the view
      // carries the pair (7, 3) and a request. Once the pair is stored, later frames compare equal
      // and stay quiet.
      if (it == requested.end() || it->second != c.emblem_ver) {
        v.store_version = std::make_pair(c.id, c.emblem_ver);
        v.request = net::cmd::RequestChannelEmblem{c.id};
      }
      // Set whether or not a request goes out, since the draw looks the texture up by this exact
      // version and falls back to the substitute until it is there.
      v.emblem = std::make_pair(c.id, c.emblem_ver);
    }
  v.theme = s.current_theme;
  if (room && room->voice) {
    v.substitute = EmblemSubstitute::Speaker;
  } else if (s.current_theme == 0) {
    v.substitute = EmblemSubstitute::Hash;
  } else {
    v.substitute = EmblemSubstitute::ThemeStill;
    if (st.theme_animation) {
      const double elapsed_ms = (now - st.theme_animation->started_at) * 1000.0;
      // The sheet plays while less than 16 × 80 = 1,280 ms have passed and the theme is still the
      // one that started it. Started at 10.0 s, it is 200 ms in at 10.2 s and plays; at 11.28 s it
      // has ended. A theme changed in between ends it early.
      const bool plays = st.theme_animation->theme == s.current_theme &&
                         elapsed_ms < kThemeSheetFrameMs * kThemeSheetFrames;
      if (plays) {
        v.substitute = EmblemSubstitute::ThemeSheet;
        v.sheet_frame = art::sheet_frame_at(elapsed_ms);
        v.repaint_after_s = kThemeSheetRepaintS;
      } else {
        // The state is const here, so the finished animation is only marked, and apply_emblem_icon
        // resets it.
        v.clear_animation = true;
      }
    }
  }
  return v;
}

namespace {

void round_image(uictx::Context& ctx, const uictx::TextureHandle& tex, ImVec2 uv0, ImVec2 uv1) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The dummy reserves the square in the layout and becomes the last item, which is what gets
  // registered; the draw list call alone would take no space. A corner radius of half the side
  // turns the square into a circle.
  ImGui::Dummy(ImVec2(kEmblemSide, kEmblemSide));
  uictx::register_item(ctx, "channel_emblem");
  ImGui::GetWindowDrawList()->AddImageRounded(tex->imgui_id(), at, ImVec2(at.x + kEmblemSide, at.y + kEmblemSide), uv0,
                                              uv1, IM_COL32_WHITE, kEmblemSide / 2);
  ImGui::SameLine(0, 8);
}

void glyph(uictx::Context& ctx, std::string_view text) {
  ImGui::PushFont(theme::font(17, true));
  // The length is passed explicitly because a string_view need not end in a null byte.
  ImGui::TextColored(theme::im4(theme::accent()), "%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopFont();
  uictx::register_item(ctx, "channel_emblem");
  ImGui::SameLine();
}

}  // namespace

EmblemIconIntents draw_channel_emblem_icon(uictx::Context& ctx, const EmblemIconView& v, const HeaderPictures& pics,
                                           const TitleLineView& title) {
  EmblemIconIntents out{v.store_version, v.request, v.clear_animation, std::nullopt, {}, {}};
  if (v.icon) {
    uictx::TextureHandle tex;
    if (v.emblem) {
      const auto found = pics.emblems.find(v.emblem->first, v.emblem->second);
      tex = found.texture;
      if (found.wanted) want_emblem(out.wanted_emblems, EmblemWanted{v.emblem->first, v.emblem->second});
    }
    if (tex) {
      round_image(ctx, tex, ImVec2(0, 0), ImVec2(1, 1));
    } else {
      // Reached also when an emblem exists but its texture has not been made yet, so the header is
      // not left without a picture.
      switch (v.substitute) {
        case EmblemSubstitute::Speaker: glyph(ctx, theme::icon::SPEAKER_HIGH.utf8); break;
        case EmblemSubstitute::Hash: glyph(ctx, "#"); break;
        case EmblemSubstitute::ThemeSheet:
        case EmblemSubstitute::ThemeStill: {
          const bool sheet = v.substitute == EmblemSubstitute::ThemeSheet;
          const auto found = pics.theme_icons ? pics.theme_icons->find(v.theme, sheet) : theme_icons::ThemeIconCache::Found{};
          if (found.wanted) theme_icons::want_icon(out.wanted_theme_icons, {v.theme, sheet});
          const uictx::TextureHandle& t = found.texture;
          if (!t) {
            // The theme picture is not there yet: "#" stands in for it, and the wanted entry above
            // lets a later frame find it.
            glyph(ctx, "#");
          } else if (sheet) {
            const art::UvRect uv = art::sheet_frame_uv(v.sheet_frame);
            round_image(ctx, t, uv.min, uv.max);
          } else {
            round_image(ctx, t, ImVec2(0, 0), ImVec2(1, 1));
          }
          break;
        }
      }
    }
    // ImGui draws only when a frame is run, so the playing sheet has to ask for the next one. 40
    // ms is half of a sheet frame's time.
    if (v.repaint_after_s) ctx.repaint().request_repaint_after(ctx.viewport(), *v.repaint_after_s);
  }
  out.chip_click = draw_channel_title_line(ctx, title);
  return out;
}

void apply_emblem_icon(ChannelHeaderState& st, EmblemVersions& requested, const EmblemIconIntents& in) {
  if (in.store_version) requested[in.store_version->first] = in.store_version->second;
  if (in.clear_animation) st.theme_animation.reset();
}

}  // namespace ui
