/*
 * Turns local switches and server messages into tone requests on the voice engine's command
 * channel. play_event_tones picks a branch by message type: user lists go to user_list_tones,
 * which compares the list in State with the one in the message and so must run before State takes
 * the new list, and channel texts go through mentions_nickname. What is needed from State is
 * copied out inside a short read, and the tone is requested after it. The caller owns the flag
 * that tells a channel's first list from later ones.
 */
#include "net/media/tones.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <unordered_set>
#include <vector>

namespace net {

namespace {

void request_tone(const Sender<audio::AudioCmd>& audio_cmd, std::uint8_t id) {
  // Never waits: server events ring these, and a full command queue (an
  // engine that is behind) loses the tone, counted by the channel. An
  // engine that is gone has nothing to play on.
  (void)audio_cmd.try_send(audio::AudioCmd{audio::Tone{id}});
}

// One code point of `s` at byte `i` (advanced); U_SENTINEL-like negative
// values for malformed bytes, which count as neither space nor letter.
UChar32 next_cp(std::string_view s, std::int32_t& i) {
  UChar32 c;
  // U8_NEXT moves i on by at least one byte even over malformed input, so loops built on this come
  // to an end. The caller makes sure i is below the size.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
  return c;
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool is_alnum(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(c);
  // Number signs beyond plain digits count too, so a trailing "²" stays part of the word.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_nick(std::string_view candidate, std::string_view nickname) {
  // Sizes are in bytes; folding ASCII case keeps the length, so unequal sizes can't match.
  if (candidate.size() != nickname.size()) return false;
  for (std::size_t i = 0; i < candidate.size(); ++i)
    if (ascii_lower(candidate[i]) != ascii_lower(nickname[i])) return false;
  return true;
}

// The word with every trailing code point that is neither a letter nor a
// digit cut off.
std::string_view trim_trailing(std::string_view word) {
  std::int32_t end = static_cast<std::int32_t>(word.size());
  // Steps back one whole code point at a time: "bob!?" goes from end 5 to 4 to 3 and stops at "b".
  // A word of punctuation alone ends up empty.
  while (end > 0) {
    std::int32_t start = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(word.data()), 0, start, c);
    if (is_alnum(c)) break;
    end = start;
  }
  return word.substr(0, static_cast<std::size_t>(end));
}

bool word_mentions(std::string_view word, std::string_view nickname) {
  if (word.empty() || word.front() != '@') return false;
  return same_nick(trim_trailing(word.substr(1)), nickname);
}

void user_list_tones(const messages::UserListUpdate& m, const state::StateHandle& state, const Sender<audio::AudioCmd>& audio_cmd,
                     std::optional<std::uint64_t> own, bool& seen, const std::shared_ptr<std::atomic<bool>>& speaking_resend,
                     bool suppressed) {
  std::optional<std::uint32_t> current;
  std::unordered_set<std::uint64_t> before;
  state->read([&](const state::State& st) {
    current = st.current_channel;
    for (const auto& u : st.user_list) before.insert(u.user_id);
  });
  // A list for another channel, or with no current one, clears seen, so the next list of the
  // user's channel is again taken as a starting point.
  if (!current || *current != m.channel_id) {
    seen = false;
    if (speaking_resend) speaking_resend->store(true);
    return;
  }
  // Without this step everyone already in the channel would sound as a newcomer.
  if (!seen) {
    seen = true;
    return;
  }
  std::unordered_set<std::uint64_t> after;
  for (const auto& u : m.users) after.insert(u.user_id);
  // While the own id is unknown, everybody counts as somebody else.
  const auto other = [&](std::uint64_t id) { return !own || id != *own; };
  bool joined = false;
  for (std::uint64_t id : after)
    if (!before.contains(id) && other(id)) joined = true;
  bool left = false;
  for (std::uint64_t id : before)
    if (!after.contains(id) && other(id)) left = true;
  // Checked only here so that seen and speaking_resend are kept up while tones are off.
  if (suppressed) return;
  // One tone at most per list, and a join wins: from {1,2} to {1,3} only the join tone sounds.
  if (joined) {
    request_tone(audio_cmd, kToneJoinOrOff);
  } else if (left) {
    request_tone(audio_cmd, kToneLeaveOrOn);
  }
}

}  // namespace

bool mentions_nickname(std::string_view body, std::string_view nickname) {
  if (nickname.empty()) return false;
  // A mention is a word that starts with '@': a body without one (nearly
  // every line, and a flood's megabyte lines) needs no walk through its
  // code points.
  if (body.find('@') == std::string_view::npos) return false;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(body.size());
  while (i < n) {
    // Skip white space, then take one word.
    std::int32_t word_start = i;
    UChar32 c = next_cp(body, i);
    if (is_space(c)) continue;
    // word_end follows the last code point that wasn't a space, while i already stands past the
    // space. In "hi @Bob!" the words are bytes 0 to 2 and 3 to 8, and the second, trimmed to
    // "Bob", matches "bob".
    std::int32_t word_end = i;
    while (i < n) {
      if (is_space(next_cp(body, i))) break;
      word_end = i;
    }
    if (word_mentions(body.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(word_end - word_start)), nickname))
      return true;
  }
  return false;
}

void toggle_mute_or_deafen(bool which, const std::shared_ptr<state::SharedVoicePrefs>& prefs, const Sender<audio::AudioCmd>& audio_cmd,
                           const state::StateHandle& state, const state::RepaintHook& hook) {
  const bool v = prefs->toggle(which ? &state::VoicePrefs::muted : &state::VoicePrefs::deafened);
  request_tone(audio_cmd, v ? kToneLeaveOrOn : kToneJoinOrOff);
  // State is set to the value toggle returned, not flipped itself, so it follows prefs even if the
  // two had differed.
  state->change(hook, [&](state::State& st) { (which ? st.self_muted : st.self_deafened) = v; });
}

void play_event_tones(const messages::ControlMsg& msg, const state::StateHandle& state, const Sender<audio::AudioCmd>& audio_cmd,
                      std::optional<std::uint64_t> own_user_id, std::string_view nickname, bool& user_list_seen,
                      const std::shared_ptr<std::atomic<bool>>& speaking_resend, bool tones_suppressed) {
  if (auto* m = msg.get_if<messages::UserListUpdate>()) {
    user_list_tones(*m, state, audio_cmd, own_user_id, user_list_seen, speaking_resend, tones_suppressed);
    return;
  }
  if (auto* m = msg.get_if<messages::TextBroadcast>()) {
    if (nickname.empty() || (own_user_id && *own_user_id == m->from)) return;
    if (mentions_nickname(m->body, nickname) && !tones_suppressed) request_tone(audio_cmd, kToneMessage);
    return;
  }
  if (auto* m = msg.get_if<messages::PrivateBroadcast>()) {
    // A private message from the user whose conversation is open stays silent.
    const auto open = state->read([](const state::State& st) { return st.private_open; });
    if ((own_user_id && *own_user_id == m->from) || tones_suppressed || (open && *open == m->from)) return;
    request_tone(audio_cmd, kToneMessage);
    return;
  }
  if (auto* m = msg.get_if<messages::DmBroadcast>()) {
    // Direct messages are compared by account id, not by user id as above. The own account comes
    // from State or, failing that, from the roster entry of the own user; an entry of 0 counts as
    // no account.
    std::optional<std::uint64_t> own_account;
    std::optional<std::uint64_t> open;
    state->read([&](const state::State& st) {
      if (st.own_account) {
        own_account = st.own_account;
      } else if (st.own_user) {
        const auto& roster = *st.roster_accounts;
        if (auto it = roster.find(*st.own_user); it != roster.end() && it->second != 0) own_account = it->second;
      }
      open = st.dm_open;
    });
    if ((own_account && *own_account == m->from) || tones_suppressed || (open && *open == m->from)) return;
    request_tone(audio_cmd, kToneMessage);
  }
}

}  // namespace net
