// The direct messages' centre: what its intents ask.

#include "app/app.h"
#include "dm_media/dm_media.h"
#include "ui/main_window/main_window.h"

namespace app {

void App::apply_dm_centre(uictx::Context& ctx, ui::DmCentreIntents& centre) {
  // The core reads which conversation is in view; nothing to redraw.
  if (centre.viewed)
    core_.state->change_quietly([account = centre.viewed->account](state::State& st) { st.dm_open = account; });
  for (const auto& p : centre.photo_stores)
    ui::dm_store_step(dm, p.id, p.bytes, settings.dm_encrypt_files,
                      [](std::uint64_t id, std::span<const std::uint8_t> bytes) { return dm_media::store_photo(id, bytes); });
  pictures.fetch(ctx, core_, centre.wanted_avatars);
  apply_outgoing(core_, centre.outgoing);
}

}  // namespace app
