/*
 * A compile-time table of icon glyphs, held in two forms: one named constant per icon for code
 * that wants a particular picture, and the array ALL, which copies the constants for code that
 * loops over them. A caller appends an icon's utf8 to a label or uses cp where a code point is
 * wanted; nothing here changes at run time. The text draws as an icon only if the font in use has
 * the icon glyphs merged in. The constants stand in ascending code-point order and ALL repeats
 * that order, so a new icon goes into both places and the array's count grows with it.
 */
#pragma once
// The icon glyphs the screens place in their texts: private-use code points
// of the Phosphor icon font (regular weight) that uictx::load_fonts merges
// into every UI font. Each icon has its code point and its UTF-8 text; the
// comment is the icon's name in the Phosphor set.

#include <array>
#include <cstdint>
#include <string_view>

namespace theme::icon {

// An aggregate, so the constants are initialised by position and the field order matters. Both
// views point at string literals, which live as long as the program, so an Icon can be copied and
// kept without caring about lifetime.
struct Icon {
  // Lower case with hyphens; the constant's identifier has the same words in capitals with
  // underscores, as in "arrow-up" and ARROW_UP.
  std::string_view name;  // Phosphor name
  // Each value here lies between U+E000 and U+F8FF, the private-use block of the basic plane, so
  // it takes exactly three UTF-8 bytes and also fits a 16-bit character type.
  char32_t cp;
  // Must encode the same number as cp, so the two are changed together; ui::glyph(cp) builds the
  // same three bytes at run time. As the view covers a whole literal, a zero byte follows it and
  // data() can be passed as a C string.
  std::string_view utf8;
};

// How the bytes follow from the code point: 0xE024 >> 12 is 0xE, giving 0xE0 | 0xE = 0xEE; the
// middle six bits are 0, giving 0x80; the low six bits are 0x24, giving 0x80 | 0x24 = 0xA4.
inline constexpr Icon ARROW_BEND_UP_LEFT{"arrow-bend-up-left", 0xE024, "\xee\x80\xa4"};
inline constexpr Icon ARROW_CLOCKWISE{"arrow-clockwise", 0xE036, "\xee\x80\xb6"};
inline constexpr Icon ARROW_LEFT{"arrow-left", 0xE058, "\xee\x81\x98"};
// A quick check when adding an entry: if the low byte of the code point is between 0x80 and 0xBF,
// the last UTF-8 byte equals it, as 0x8E does here. Otherwise only its low six bits carry over:
// 0xE058 above ends in 0x80 | 0x18 = 0x98.
inline constexpr Icon ARROW_UP{"arrow-up", 0xE08E, "\xee\x82\x8e"};
inline constexpr Icon ARROWS_CLOCKWISE{"arrows-clockwise", 0xE094, "\xee\x82\x94"};
inline constexpr Icon BELL{"bell", 0xE0CE, "\xee\x83\x8e"};
inline constexpr Icon BROADCAST{"broadcast", 0xE0F2, "\xee\x83\xb2"};
inline constexpr Icon CARET_DOWN{"caret-down", 0xE136, "\xee\x84\xb6"};
inline constexpr Icon CARET_RIGHT{"caret-right", 0xE13A, "\xee\x84\xba"};
inline constexpr Icon CHART_BAR{"chart-bar", 0xE150, "\xee\x85\x90"};
inline constexpr Icon CHAT_CIRCLE{"chat-circle", 0xE168, "\xee\x85\xa8"};
inline constexpr Icon CHAT_CIRCLE_TEXT{"chat-circle-text", 0xE16E, "\xee\x85\xae"};
inline constexpr Icon CHAT_TEARDROP_DOTS{"chat-teardrop-dots", 0xE176, "\xee\x85\xb6"};
inline constexpr Icon CHAT_TEXT{"chat-text", 0xE17A, "\xee\x85\xba"};
inline constexpr Icon CHECK{"check", 0xE182, "\xee\x86\x82"};
inline constexpr Icon CHECK_CIRCLE{"check-circle", 0xE184, "\xee\x86\x84"};
inline constexpr Icon CIRCLE{"circle", 0xE18A, "\xee\x86\x8a"};
inline constexpr Icon CLIPBOARD_TEXT{"clipboard-text", 0xE198, "\xee\x86\x98"};
inline constexpr Icon COPY{"copy", 0xE1CA, "\xee\x87\x8a"};
inline constexpr Icon DOTS_THREE_VERTICAL{"dots-three-vertical", 0xE208, "\xee\x88\x88"};
inline constexpr Icon DOWNLOAD_SIMPLE{"download-simple", 0xE20C, "\xee\x88\x8c"};
inline constexpr Icon ENVELOPE{"envelope", 0xE214, "\xee\x88\x94"};
inline constexpr Icon EYE_SLASH{"eye-slash", 0xE224, "\xee\x88\xa4"};
// Shares its name with the C library's FILE type. Written as icon::FILE it is unambiguous, but
// after a using-directive for this namespace a bare FILE can clash with the global one wherever
// the C stdio header is included.
inline constexpr Icon FILE{"file", 0xE230, "\xee\x88\xb0"};
inline constexpr Icon FOLDER_OPEN{"folder-open", 0xE256, "\xee\x89\x96"};
inline constexpr Icon GAME_CONTROLLER{"game-controller", 0xE26E, "\xee\x89\xae"};
inline constexpr Icon GEAR{"gear", 0xE270, "\xee\x89\xb0"};
inline constexpr Icon GLOBE{"globe", 0xE288, "\xee\x8a\x88"};
inline constexpr Icon HEADPHONES{"headphones", 0xE2A6, "\xee\x8a\xa6"};
inline constexpr Icon HOURGLASS{"hourglass", 0xE2B2, "\xee\x8a\xb2"};
inline constexpr Icon IMAGE{"image", 0xE2CA, "\xee\x8b\x8a"};
inline constexpr Icon INFO{"info", 0xE2CE, "\xee\x8b\x8e"};
inline constexpr Icon LIGHTBULB{"lightbulb", 0xE2DC, "\xee\x8b\x9c"};
inline constexpr Icon LINK{"link", 0xE2E2, "\xee\x8b\xa2"};
inline constexpr Icon LIST{"list", 0xE2F0, "\xee\x8b\xb0"};
inline constexpr Icon LOCK{"lock", 0xE2FA, "\xee\x8b\xba"};
inline constexpr Icon MAGNIFYING_GLASS{"magnifying-glass", 0xE30C, "\xee\x8c\x8c"};
inline constexpr Icon MICROPHONE{"microphone", 0xE326, "\xee\x8c\xa6"};
// Differs from MICROPHONE in the last byte alone (0xA8 against 0xA6). Neighbouring icons are often
// this close, so a wrong digit still compiles and may simply draw another picture.
inline constexpr Icon MICROPHONE_SLASH{"microphone-slash", 0xE328, "\xee\x8c\xa8"};
inline constexpr Icon MONITOR{"monitor", 0xE32E, "\xee\x8c\xae"};
inline constexpr Icon MOON{"moon", 0xE330, "\xee\x8c\xb0"};
inline constexpr Icon PAPER_PLANE_TILT{"paper-plane-tilt", 0xE398, "\xee\x8e\x98"};
inline constexpr Icon PAPERCLIP{"paperclip", 0xE39A, "\xee\x8e\x9a"};
inline constexpr Icon PAUSE{"pause", 0xE39E, "\xee\x8e\x9e"};
inline constexpr Icon PENCIL_SIMPLE{"pencil-simple", 0xE3B4, "\xee\x8e\xb4"};
inline constexpr Icon PLAY{"play", 0xE3D0, "\xee\x8f\x90"};
inline constexpr Icon PLUS{"plus", 0xE3D4, "\xee\x8f\x94"};
inline constexpr Icon PLUS_CIRCLE{"plus-circle", 0xE3D6, "\xee\x8f\x96"};
inline constexpr Icon PROHIBIT{"prohibit", 0xE3DE, "\xee\x8f\x9e"};
inline constexpr Icon PUSH_PIN{"push-pin", 0xE3E2, "\xee\x8f\xa2"};
inline constexpr Icon PUSH_PIN_SLASH{"push-pin-slash", 0xE3E4, "\xee\x8f\xa4"};
inline constexpr Icon QR_CODE{"qr-code", 0xE3E6, "\xee\x8f\xa6"};
inline constexpr Icon RECORD{"record", 0xE3EE, "\xee\x8f\xae"};
inline constexpr Icon ROCKET{"rocket", 0xE3FC, "\xee\x8f\xbc"};
// The middle byte steps up by one for each 0x40 code points: 0xE40C has middle bits 0x10, hence
// 0x90, and low bits 0x0C, hence 0x8C.
inline constexpr Icon SHIELD_CHECK{"shield-check", 0xE40C, "\xee\x90\x8c"};
inline constexpr Icon SIGN_IN{"sign-in", 0xE428, "\xee\x90\xa8"};
inline constexpr Icon SIGN_OUT{"sign-out", 0xE42A, "\xee\x90\xaa"};
inline constexpr Icon SLIDERS_HORIZONTAL{"sliders-horizontal", 0xE434, "\xee\x90\xb4"};
inline constexpr Icon SMILEY{"smiley", 0xE436, "\xee\x90\xb6"};
inline constexpr Icon SPEAKER_HIGH{"speaker-high", 0xE44A, "\xee\x91\x8a"};
inline constexpr Icon SPEAKER_SIMPLE_SLASH{"speaker-simple-slash", 0xE456, "\xee\x91\x96"};
inline constexpr Icon SPEAKER_SIMPLE_X{"speaker-simple-x", 0xE458, "\xee\x91\x98"};
inline constexpr Icon STAR{"star", 0xE46A, "\xee\x91\xaa"};
inline constexpr Icon TRASH{"trash", 0xE4A6, "\xee\x92\xa6"};
inline constexpr Icon USER_CIRCLE{"user-circle", 0xE4C4, "\xee\x93\x84"};
inline constexpr Icon USER_PLUS{"user-plus", 0xE4D0, "\xee\x93\x90"};
inline constexpr Icon USERS{"users", 0xE4D6, "\xee\x93\x96"};
inline constexpr Icon VIDEO_CAMERA{"video-camera", 0xE4DA, "\xee\x93\x9a"};
inline constexpr Icon WARNING{"warning", 0xE4E0, "\xee\x93\xa0"};
inline constexpr Icon WARNING_CIRCLE{"warning-circle", 0xE4E2, "\xee\x93\xa2"};
inline constexpr Icon X{"x", 0xE4F6, "\xee\x93\xb6"};
inline constexpr Icon X_CIRCLE{"x-circle", 0xE4F8, "\xee\x93\xb8"};
inline constexpr Icon STICKER{"sticker", 0xE5AC, "\xee\x96\xac"};
inline constexpr Icon BUG{"bug", 0xE5F4, "\xee\x97\xb4"};
inline constexpr Icon CROWN{"crown", 0xE614, "\xee\x98\x94"};
inline constexpr Icon CROWN_SIMPLE{"crown-simple", 0xE616, "\xee\x98\x96"};
inline constexpr Icon USERS_THREE{"users-three", 0xE68E, "\xee\x9a\x8e"};
inline constexpr Icon TEXT_AA{"text-aa", 0xE6EE, "\xee\x9b\xae"};
inline constexpr Icon FILM_STRIP{"film-strip", 0xE792, "\xee\x9e\x92"};
// Past 0xE800 the middle byte reaches 0xA0: the middle bits of 0xE802 are 0x20 and the low bits
// 0x02. The first byte stays 0xEE up to 0xEFFF; a code point from 0xF000 on would start with 0xEF.
inline constexpr Icon WAVEFORM{"waveform", 0xE802, "\xee\xa0\x82"};
inline constexpr Icon IMAGES{"images", 0xE836, "\xee\xa0\xb6"};
inline constexpr Icon BOOT{"boot", 0xECCA, "\xee\xb3\x8a"};
// The last constant, and the last element of ALL. The array's size is written out as 83: one
// initialiser too many fails to compile, but one too few compiles and leaves an empty Icon with
// code point 0 at the end, so removing an icon means lowering the count as well.
inline constexpr Icon MEDAL_MILITARY{"medal-military", 0xECFC, "\xee\xb3\xbc"};

// Every icon above, for galleries and font checks.
inline constexpr std::array<Icon, 83> ALL{{
    ARROW_BEND_UP_LEFT,
    ARROW_CLOCKWISE,
    ARROW_LEFT,
    ARROW_UP,
    ARROWS_CLOCKWISE,
    BELL,
    BROADCAST,
    CARET_DOWN,
    CARET_RIGHT,
    CHART_BAR,
    CHAT_CIRCLE,
    CHAT_CIRCLE_TEXT,
    CHAT_TEARDROP_DOTS,
    CHAT_TEXT,
    CHECK,
    CHECK_CIRCLE,
    CIRCLE,
    CLIPBOARD_TEXT,
    COPY,
    DOTS_THREE_VERTICAL,
    DOWNLOAD_SIMPLE,
    ENVELOPE,
    EYE_SLASH,
    FILE,
    FOLDER_OPEN,
    GAME_CONTROLLER,
    GEAR,
    GLOBE,
    HEADPHONES,
    HOURGLASS,
    IMAGE,
    INFO,
    LIGHTBULB,
    LINK,
    LIST,
    LOCK,
    MAGNIFYING_GLASS,
    MICROPHONE,
    MICROPHONE_SLASH,
    MONITOR,
    MOON,
    PAPER_PLANE_TILT,
    PAPERCLIP,
    PAUSE,
    PENCIL_SIMPLE,
    PLAY,
    PLUS,
    PLUS_CIRCLE,
    PROHIBIT,
    PUSH_PIN,
    PUSH_PIN_SLASH,
    QR_CODE,
    RECORD,
    ROCKET,
    SHIELD_CHECK,
    SIGN_IN,
    SIGN_OUT,
    SLIDERS_HORIZONTAL,
    SMILEY,
    SPEAKER_HIGH,
    SPEAKER_SIMPLE_SLASH,
    SPEAKER_SIMPLE_X,
    STAR,
    TRASH,
    USER_CIRCLE,
    USER_PLUS,
    USERS,
    VIDEO_CAMERA,
    WARNING,
    WARNING_CIRCLE,
    X,
    X_CIRCLE,
    STICKER,
    BUG,
    CROWN,
    CROWN_SIMPLE,
    USERS_THREE,
    TEXT_AA,
    FILM_STRIP,
    WAVEFORM,
    IMAGES,
    BOOT,
    MEDAL_MILITARY,
}};

}  // namespace theme::icon
