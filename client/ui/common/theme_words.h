#pragma once
// How a channel talks about its people: one row of fifteen word forms per
// channel theme code (1 family, 2 gaming, 3 business, 4 friends, 5 club),
// and a default row for code 0 and every unknown code.

#include <array>
#include <cstdint>
#include <string_view>

namespace ui {

struct ThemeWords {
  std::string_view member;             // 0 nominative singular
  std::string_view member_gen;         // 1 genitive singular
  std::string_view member_acc;         // 2 accusative singular
  std::string_view member_dat;         // 3 dative singular
  std::string_view members;            // 4 nominative plural
  std::string_view members_gen;        // 5 genitive plural
  std::string_view members_dat;        // 6 dative plural
  std::string_view people_title;       // 7 title of the people list
  std::string_view leader_title;       // 8 title of the leader
  std::string_view leader_gen;         // 9 leader, genitive, lower case
  std::string_view leader_vote_title;  // 10 title of the leader vote
  std::string_view group_name;         // 11 name of the group
  std::string_view roles_title;        // 12 title of the roles
  std::string_view waves_title;        // 13 title of the radio waves
  std::string_view draw_hold_label;    // 14 hold button of the draw of lots

  // The fifteen forms in their fixed order.
  std::array<std::string_view, 15> forms() const {
    return {member,       member_gen,   member_acc,        member_dat, members,     members_gen, members_dat,
            people_title, leader_title, leader_gen,        leader_vote_title, group_name, roles_title, waves_title,
            draw_hold_label};
  }

  // The row of a theme code: codes 1-5 have their own (code - 1 taken as an
  // unsigned byte, so 0 wraps past them); every other code the default row.
  static const ThemeWords& of(std::uint8_t theme_code);
  static const ThemeWords& default_row();
};

}  // namespace ui
