#pragma once
// Our compile-time configuration of Dear ImGui (IMGUI_USER_CONFIG): every
// target that includes imgui.h sees the same definitions.

// Emoji and other characters above U+FFFF reach the font atlas as one glyph.
#define IMGUI_USE_WCHAR32
// FreeType rasterises the atlas (hinting, colour glyph layers).
#define IMGUI_ENABLE_FREETYPE
#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_DISABLE_OBSOLETE_KEYIO
