#pragma once
// OpenGL declarations for ImGui's OpenGL 3 renderer, force-included into
// it: the renderer uses the functions libOpenGL exports (Mesa provides every
// GL 3.3 core entry point) instead of the loader bundled with ImGui 1.86,
// whose table is one entry short of its name list (it writes ptr[53] of a
// 53-element array while filling it).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
