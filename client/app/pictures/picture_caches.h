#pragma once
// PictureCaches: every picture the application keeps between frames, in one
// place: the built-in art and theme icons, the channel header's emblems,
// the members' and authors' avatars, direct-message photos, attachment
// thumbnails and the video-link cards (shared with their fetch threads).
// App owns one (`App::pictures`) and hands each cache to the screens that
// draw from it; their textures go with the application object. GUI thread,
// except the link-card map, which its fetch threads fill under its lock.

#include <cstdint>
#include <map>
#include <vector>

#include "app/core_link.h"

#include "art/art.h"
#include "linkcard/link_card.h"
#include "textures/textures.h"
#include "theme_icons/theme_icons.h"
#include "uictx/texture.h"

namespace app {

struct PictureCaches {
  art::ArtCache art;
  theme_icons::ThemeIconCache theme_icons;
  ui::EmblemCache header_emblems;  // the channel header's emblem pictures
  ui::AvatarCache avatars;         // members' and message authors' pictures
  ui::DmPhotoCache dm_photos;      // direct-message photos, by photo id
  ui::ThumbCache thumbs;           // attachment thumbnails
  linkcard::SharedCardMap link_cards = linkcard::make_card_map();

  // A new own user: another server's ids name other avatars and emblems.
  void forget_server_ids() {
    avatars.clear();
    header_emblems.entries.clear();
  }

  // What the screens drew without this frame (pictures/fetch.cpp): an avatar
  // or emblem built from State's store or asked of the server once per
  // version (RequestAvatar), a theme icon or thumbnail decoded once (a
  // failure kept). A picture built asks the next frame.
  void fetch(uictx::Context& ctx, const CoreLink& core, const std::vector<ui::AvatarWanted>& wanted);
  void fetch(uictx::Context& ctx, const CoreLink& core, const std::vector<ui::EmblemWanted>& wanted);
  void fetch(uictx::Context& ctx, const std::vector<theme_icons::IconWanted>& wanted);
  void fetch(uictx::Context& ctx, const std::vector<ui::ThumbWanted>& wanted);
};

}  // namespace app
