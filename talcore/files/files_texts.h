#pragma once
// Russian texts of the files module (upload preparation, picture decoding).

namespace files::texts {

// Upload refusals; the caller wraps them in "Файл не отправлен: {}".
// {0}: the operating system's reason.
inline constexpr const char* kUnreadable = "не прочитать: {}";
inline constexpr const char* kEmpty = "файл пустой";
inline constexpr const char* kTooBig = "больше 100 МБ";

// Picture decoding (no preview, or a picture from a server not shown).
inline constexpr const char* kImageUnknown = "формат картинки не распознан";
// {0}×{1}: the declared width and height.
inline constexpr const char* kImageTooLarge = "картинка слишком большая: {}×{}";
// {0}: the codec's own message.
inline constexpr const char* kImageBroken = "картинка повреждена: {}";
inline constexpr const char* kImageUnsupported = "вид картинки не поддерживается: {}";
// libjpeg's fatal errors end in its error manager, which reports them here
// instead of ending the process. {0}: libjpeg's message.
inline constexpr const char* kJpegFatal = "libjpeg fatal error: {}";

}  // namespace files::texts
