#pragma once
// The tags that open client-log lines: the one table of them. A log line is
// written as clientlog::tagged<clientlog::tags::kNet, "text {}">(), which
// yields the same bytes as the literal "[net] text {}" (a pointer to static
// storage, joined at compile time), so a format string stays checked by fmt
// at compile time and grepping the log finds what it always found. A tag not
// in this table does not compile; a test scans the sources for a tag written
// by hand. A new tag goes into the list below and into kAll.

#include <array>
#include <cstddef>
#include <string_view>

namespace clientlog {
namespace tags {

// A tag's text, "[name]": usable as a template argument.
template <std::size_t N>
struct Tag {
  char text[N]{};
  consteval Tag(const char (&s)[N]) {
    static_assert(N >= 4, "a tag is a bracketed name");
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    // Not a constant expression, so a malformed tag fails to build.
    if (text[0] != '[' || text[N - 2] != ']' || text[N - 1] != '\0') throw "a tag is written \"[name]\"";
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A line's text after its tag: a template argument too.
template <std::size_t N>
struct Text {
  char text[N]{};
  consteval Text(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

inline constexpr Tag kApp{"[app]"};
inline constexpr Tag kAppRx{"[app-rx]"};
inline constexpr Tag kAppTx{"[app-tx]"};
inline constexpr Tag kApploop{"[apploop]"};
inline constexpr Tag kAudio{"[audio]"};
inline constexpr Tag kAuth{"[auth]"};
inline constexpr Tag kAvatar{"[avatar]"};
inline constexpr Tag kBench{"[bench]"};
inline constexpr Tag kBenchH265{"[bench-h265]"};
inline constexpr Tag kBoard{"[board]"};
inline constexpr Tag kCamera{"[camera]"};
inline constexpr Tag kCameraTx{"[camera-tx]"};
inline constexpr Tag kCammic{"[cammic]"};
inline constexpr Tag kChannel{"[канал]"};  // the return to the channel meant
inline constexpr Tag kChanprefs{"[chanprefs]"};
inline constexpr Tag kDsp{"[dsp]"};
inline constexpr Tag kFiles{"[files]"};
inline constexpr Tag kGpuVid{"[gpu-vid]"};
inline constexpr Tag kHevc{"[hevc]"};
inline constexpr Tag kHotkey{"[hotkey]"};
inline constexpr Tag kMediaRx{"[media-rx]"};
inline constexpr Tag kMemo{"[memo]"};
inline constexpr Tag kMix{"[mix]"};
inline constexpr Tag kNet{"[net]"};
inline constexpr Tag kPaste{"[paste]"};
inline constexpr Tag kProxy{"[proxy]"};
inline constexpr Tag kScreen{"[screen]"};
inline constexpr Tag kScreenTx{"[screen-tx]"};
inline constexpr Tag kStart{"[start]"};
inline constexpr Tag kSysproxy{"[sysproxy]"};
inline constexpr Tag kTray{"[tray]"};
inline constexpr Tag kUi{"[ui]"};
inline constexpr Tag kUpdate{"[update]"};
inline constexpr Tag kVcodec{"[vcodec]"};
inline constexpr Tag kVdec{"[vdec]"};
inline constexpr Tag kVideoNetTx{"[video-net-tx]"};
inline constexpr Tag kVideoRx{"[video-rx]"};
inline constexpr Tag kVideoTx{"[video-tx]"};
inline constexpr Tag kVoicePlay{"[voice-play]"};
inline constexpr Tag kVoiceRx{"[voice-rx]"};
inline constexpr Tag kWants{"[wants]"};
inline constexpr Tag kXshm{"[xshm]"};
inline constexpr Tag kYuv{"[yuv]"};

// Every tag, in the order above: the scan test and a reader find them here.
inline constexpr std::array<std::string_view, 43> kAll{
    kApp.view(),
    kAppRx.view(),
    kAppTx.view(),
    kApploop.view(),
    kAudio.view(),
    kAuth.view(),
    kAvatar.view(),
    kBench.view(),
    kBenchH265.view(),
    kBoard.view(),
    kCamera.view(),
    kCameraTx.view(),
    kCammic.view(),
    kChannel.view(),
    kChanprefs.view(),
    kDsp.view(),
    kFiles.view(),
    kGpuVid.view(),
    kHevc.view(),
    kHotkey.view(),
    kMediaRx.view(),
    kMemo.view(),
    kMix.view(),
    kNet.view(),
    kPaste.view(),
    kProxy.view(),
    kScreen.view(),
    kScreenTx.view(),
    kStart.view(),
    kSysproxy.view(),
    kTray.view(),
    kUi.view(),
    kUpdate.view(),
    kVcodec.view(),
    kVdec.view(),
    kVideoNetTx.view(),
    kVideoRx.view(),
    kVideoTx.view(),
    kVoicePlay.view(),
    kVoiceRx.view(),
    kWants.view(),
    kXshm.view(),
    kYuv.view(),
};

// "[tag] text" and its terminating zero, built once per line in static storage.
template <Tag T, Text S>
inline constexpr auto kJoined = [] {
  constexpr std::size_t nt = sizeof(T.text) - 1, ns = sizeof(S.text) - 1;
  std::array<char, nt + 1 + ns + 1> joined{};
  for (std::size_t i = 0; i < nt; ++i) joined[i] = T.text[i];
  joined[nt] = ' ';
  for (std::size_t i = 0; i < ns; ++i) joined[nt + 1 + i] = S.text[i];
  return joined;
}();

}  // namespace tags

// The line "[tag] text" as the literal would have given it.
template <tags::Tag T, tags::Text S>
consteval const char* tagged() {
  return tags::kJoined<T, S>.data();
}

}  // namespace clientlog
