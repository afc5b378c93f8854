#pragma once
// Counts and sizes as the user reads them. A number from the wire can be any
// 32- or 64-bit value; every count, badge and size on screen goes through
// these, so none shows a raw integer that no layout has room for.

#include <cstdint>
#include <string>

namespace ui {

// A count (users, members, reactions, comments): up to 999 as it is, above
// that "999+".
std::string count_text(std::uint64_t n);

// An unread badge: up to 99 as it is, above that "99+".
std::string unread_text(std::uint64_t n);

// A size in bytes in the largest unit (Б, КБ, МБ, ГБ, ТБ, ПБ, ЭБ, each 1024
// of the one before) in which it is at least 1: bytes whole ("1023 Б"),
// kilobytes whole ("1 КБ"), megabytes with one decimal ("1.0 МБ"), and from
// gigabytes on one decimal below 10 and whole above ("1.5 ГБ", "16 ТБ").
std::string size_text(std::uint64_t bytes);

}  // namespace ui
