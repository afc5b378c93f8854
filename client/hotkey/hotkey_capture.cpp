/*
 * Turns the next fresh key press into a new binding, one step per frame. A capture first waits for
 * all keys to be up, then takes one press and ends, whether that key is stored or refused. A
 * refusal changes neither the settings nor the shared config; success writes both, so the hook
 * thread matches its following events against the new code.
 */
#include "hotkey/hotkey_capture.h"

#include <fmt/format.h>

#include "hotkey/hotkey_texts.h"
#include "hotkey/key_names.h"

namespace hotkey {

bool capture_step(CaptureState& st, const CaptureFrame& frame, state::Settings& settings, HotkeyConfig& cfg) {
  if (!frame.settings_open) {
    st.target = CaptureTarget::None;
    st.message.reset();
  }
  if (st.target == CaptureTarget::None) return false;
  if (!st.armed) {
    // The arming frame's own events are skipped, so a press counts from the next frame at the
    // earliest.
    if (!frame.any_key_down) st.armed = true;
    return false;
  }
  const CaptureKey* key = nullptr;
  for (const CaptureKey& e : frame.events)
    if (e.pressed && !e.repeat) {
      key = &e;
      break;
    }
  if (key == nullptr) return false;
  if (key->name == "Escape") {
    st.target = CaptureTarget::None;
    return false;
  }

  const std::string& name = key->name;
  // Before the taken check: an empty name would match a cleared binding.
  if (name.empty()) {
    st.message = texts::kKeyUnnamed;
    st.target = CaptureTarget::None;
    return false;
  }
  const std::string* others[2] = {nullptr, nullptr};
  switch (st.target) {
    case CaptureTarget::PushToTalk: others[0] = &settings.mute_key, others[1] = &settings.deafen_key; break;
    case CaptureTarget::Mute: others[0] = &settings.ptt_key, others[1] = &settings.deafen_key; break;
    case CaptureTarget::Deafen: others[0] = &settings.ptt_key, others[1] = &settings.mute_key; break;
    case CaptureTarget::None: return false;
  }
  // The row's own current key is not among the two compared, so pressing it again is stored and
  // returns true.
  if (*others[0] == name || *others[1] == name) {
    st.message = fmt::format(fmt::runtime(texts::kKeyTaken), name);
    st.target = CaptureTarget::None;
    return false;
  }
  // Looked up before anything is written, so an unsupported key leaves the old binding working.
  const auto code = vk_from_name(name);
  if (!code) {
    st.message = fmt::format(fmt::runtime(texts::kKeyUnsupported), name);
    st.target = CaptureTarget::None;
    return false;
  }

  switch (st.target) {
    case CaptureTarget::PushToTalk:
      settings.ptt_key = name;
      cfg.ptt_vk.store(*code);
      // A key held under the old binding must not keep the microphone open.
      cfg.ptt_held.store(false);
      if (cfg.transmit_flag) cfg.transmit_flag->store(false);
      break;
    case CaptureTarget::Mute:
      settings.mute_key = name;
      cfg.mute_vk.store(*code);
      // The old key's release no longer matches mute_vk, so a flag left true would make the first
      // press of the new key look like a repeat and be dropped.
      cfg.mute_down.store(false);
      break;
    case CaptureTarget::Deafen:
      settings.deafen_key = name;
      cfg.deafen_vk.store(*code);
      cfg.deafen_down.store(false);
      break;
    case CaptureTarget::None: break;
  }
  st.message.reset();
  st.target = CaptureTarget::None;
  return true;
}

}  // namespace hotkey
