// Received video on the GPU, on an Xvfb of the bench's own (Mesa's GL, a
// hidden window's 3.3 core context):
// - BM_Paint1080p: one 1920×1080 picture uploaded and converted on the
//   (llvmpipe on the drawing thread alone, LP_NUM_THREADS=0, as the program
//   starts it)
//   path the renderer picks for this GL (llvmpipe: libswscale) against the
//   other path in the same iteration, each paint finished (glFinish);
//   "vs_other" is the picked path's time over the other's (goal ≤ 1.0).
// One run, not under ctest.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ui/video/gpuvid.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

video::Nv12Frame picture(std::uint32_t w, std::uint32_t h) {
  video::Nv12Frame f;
  f.width = w;
  f.height = h;
  f.data.resize(std::size_t(w) * h * 3 / 2);
  for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::uint8_t>(16 + (i * 7) % 220);
  return f;
}

void BM_Paint1080p(benchmark::State& state) {
  auto x = testui::Xvfb::start(640, 480);
  if (!x) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  // As the program runs a software GL: rasterised on the drawing thread.
  setenv("LP_NUM_THREADS", "0", 0);
  if (!glfwInit()) {
    state.SkipWithError("glfw");
    return;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* win = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!win) {
    state.SkipWithError("no window");
    glfwTerminate();
    return;
  }
  glfwMakeContextCurrent(win);
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const bool software = gpuvid::software_renderer_name(renderer);
  auto quiet = [](std::string_view) {};
  {
    auto picked = gpuvid::make_gl_renderer({gpuvid::Path::Auto, std::nullopt, quiet});
    auto other = gpuvid::make_gl_renderer({software ? gpuvid::Path::Shader : gpuvid::Path::Software, std::nullopt, quiet});
    video::Nv12Frame f = picture(1920, 1080);
    double picked_s = 0, other_s = 0;
    for (auto _ : state) {
      ++f.seq;
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(picked->paint(1, f));
      glFinish();
      const double a = std::chrono::duration<double>(Clock::now() - t0).count();
      t0 = Clock::now();
      benchmark::DoNotOptimize(other->paint(1, f));
      glFinish();
      other_s += std::chrono::duration<double>(Clock::now() - t0).count();
      picked_s += a;
      state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["picked_ms"] = picked_s * 1e3 / n;
    state.counters["other_ms"] = other_s * 1e3 / n;
    state.counters["vs_other"] = picked_s / other_s;
    state.counters["software_gl"] = software ? 1 : 0;
    state.SetLabel(renderer);
  }
  glfwDestroyWindow(win);
  glfwTerminate();
}
BENCHMARK(BM_Paint1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
