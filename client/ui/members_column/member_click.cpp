// decide_member_click: what a click on a member asks for.

#include "ui/members_column/members_column.h"


namespace ui {

// Falls back to walking every channel's list when the account map lacks the user id, so that path
// costs time in proportion to all listed members.
std::optional<std::uint64_t> member_account(const state::StateSnapshot& s, std::uint64_t user_id,
                                            std::string_view nickname) {
  if (const auto it = s.roster_accounts->find(user_id); it != s.roster_accounts->end()) return it->second;
  std::optional<std::uint64_t> found;
  for (const auto& [channel, list] : *s.members)
    for (const auto& m : list) {
      if (!m.online || m.nick != nickname) continue;
      // The same account listed in several channels is no conflict: entries 7 and 7 give 7, while
      // 7 and 9 end the walk with no account.
      if (found && *found != m.acc) return std::nullopt;  // one name, two accounts: nobody to write to
      found = m.acc;
    }
  return found;
}

std::optional<std::uint64_t> member_account(const state::StateSnapshot& s, const MembersRowsMemo& memo,
                                            std::uint64_t user_id, std::string_view nickname) {
  if (const auto it = s.roster_accounts->find(user_id); it != s.roster_accounts->end()) return it->second;
  const auto it = memo.nick_accounts.find(std::string(nickname));
  // A nickname not in the memo and one stored as shared by two accounts both come back empty, so
  // callers treat them alike.
  return it == memo.nick_accounts.end() ? std::nullopt : it->second;
}

namespace {
// Fills at most one of the two fields; both decide_member_click overloads end here and differ only
// in how they find the account.
MemberClick click_for_account(const state::StateSnapshot& s, std::optional<std::uint64_t> account, std::string_view nickname,
                              double now) {
  MemberClick out;
  const std::string nick(nickname);
  if (account) {
    // The return below stands outside this check, so a click on the own account stays empty
    // instead of falling through to the notice.
    if (s.own_account != account) out.open_dm = DmOpenRequest{*account, nick};
    return out;
  }
  // The end time is absolute: a click at 100.0 gives 125.0.
  out.notice = MemberNotice{"«" + nick + "» вошёл без аккаунта — личные сообщения ходят только между аккаунтами. "
                            "Позовите его в канал: там вас услышат все.",
                            now + kAccountlessNoticeSeconds};
  return out;
}
}  // namespace

MemberClick decide_member_click(const state::StateSnapshot& s, std::uint64_t user_id, std::string_view nickname,
                                double now) {
  return click_for_account(s, member_account(s, user_id, nickname), nickname, now);
}

MemberClick decide_member_click(const state::StateSnapshot& s, const MembersRowsMemo& memo, std::uint64_t user_id,
                                std::string_view nickname, double now) {
  return click_for_account(s, member_account(s, memo, user_id, nickname), nickname, now);
}

// Copies only what is set, so an empty click leaves an intent already in out untouched, while a
// later set one replaces it.
void apply_member_click(const MemberClick& click, MembersColumnIntents& out) {
  if (click.open_dm) out.open_dm = click.open_dm;
  if (click.notice) out.notice = click.notice;
}

}  // namespace ui
