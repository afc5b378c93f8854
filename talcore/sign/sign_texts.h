#pragma once
// Texts of the publisher's key tools, exactly as they are printed.

#include <string_view>

namespace sign::texts {

inline constexpr std::string_view kPrivateLine = "PRIVATE (храни ОФЛАЙН, не в репо!): ";
inline constexpr std::string_view kPublicLine = "PUBLIC  (вшить в UPDATE_PUBKEY):    ";
inline constexpr std::string_view kArrayLine = "ARRAY   (UPDATE_PUBKEY, байты):     ";

inline constexpr std::string_view kBadPrivateKey = "плохой приватный ключ (нужно 64 hex-символа)\n";
inline constexpr std::string_view kCannotRead = "не прочитать {}: {}\n";
inline constexpr std::string_view kBadSignatureHex = "плохая подпись (hex)\n";
inline constexpr std::string_view kVerifyUsage = "использование: --verify-update <путь-к-exe> <подпись-hex>\n";
// The key on the command line shows in process lists and shell history, so
// the usage names the standard-input form first; the old form still works.
inline constexpr std::string_view kSignUsage =
    "использование: --sign-update <путь-к-exe> -   (приватный ключ hex читается со стандартного ввода)\n"
    "использование: --sign-update <путь-к-exe> <приватный-ключ-hex>\n";

}  // namespace sign::texts
