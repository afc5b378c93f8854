#pragma once
// The offline screen: the about block, the connection banner and, in the
// compact form, the server picker, in one column. Pure layout here; the
// bodies are the login screen's. GUI thread.

namespace ui {

inline constexpr float kOfflineMinTop = 36;  // points

// The space above the column: 36 when compact, else 0.3 × the region's
// height but at least 36; brought to the nearest 1/32 point.
float offline_top_space(bool compact, float available_height);

}  // namespace ui
