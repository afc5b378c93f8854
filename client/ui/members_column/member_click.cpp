// open_dm and handle_member_click: what a click on a member opens.

#include "ui/members_column/members_column.h"


namespace ui {

namespace {
bool blank(std::string_view t) { return t.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }
}  // namespace

void open_dm(MainWindowState& st, std::uint64_t account, std::string_view nickname, std::vector<net::NetCommand>& out) {
  auto& fr = st.frame;
  if (fr.open_dm == account && !fr.dm_list_open) return;
  fr.open_dm = account;
  if (!blank(nickname)) st.members.dm_peer_name = std::pair{account, std::string(nickname)};
  fr.dm_list_open = false;
  st.members.dm_draft.clear();
  out.push_back(net::cmd::RequestDmHistory{account});
  out.push_back(net::cmd::MarkDmRead{account});
}

std::optional<std::uint64_t> member_account(const state::StateSnapshot& s, std::uint64_t user_id,
                                            std::string_view nickname) {
  if (const auto it = s.roster_accounts->find(user_id); it != s.roster_accounts->end()) return it->second;
  std::optional<std::uint64_t> found;
  for (const auto& [channel, list] : *s.members)
    for (const auto& m : list) {
      if (!m.online || m.nick != nickname) continue;
      if (found && *found != m.acc) return std::nullopt;  // one name, two accounts: nobody to write to
      found = m.acc;
    }
  return found;
}

void handle_member_click(MainWindowState& st, const state::StateSnapshot& s, std::uint64_t user_id,
                         std::string_view nickname, double now, std::vector<net::NetCommand>& out) {
  const std::string nick(nickname);
  if (const auto account = member_account(s, user_id, nick)) {
    if (s.own_account != account) open_dm(st, *account, nickname, out);
    return;
  }
  st.notice = "«" + nick + "» вошёл без аккаунта — личные сообщения ходят только между аккаунтами. "
              "Позовите его в канал: там вас услышат все.";
  st.notice_until = now + kAccountlessNoticeSeconds;
}

}  // namespace ui
