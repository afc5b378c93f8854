/*
 * Builds a GUI context that works without a window or a GPU, and runs Python scripts for the
 * tests. The constructor prepares the shared state and then the context; frame() runs one complete
 * ImGui frame, and uvs_of() searches the draw data it leaves behind. Uploads land in a list that
 * the recording GPU and the fixture share.
 */
#include "art_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace arttest {

TextureUi::TextureUi() {
  shared_.memory = std::make_shared<uictx::UiMemory>();
  shared_.repaint = std::make_shared<uictx::RepaintScheduler>([] {});
  shared_.textures = std::make_shared<uictx::TextureManager>(std::make_unique<RecordingGpu>(uploads_));
  shared_.fonts = std::make_shared<ImFontAtlas>();
  shared_.fonts->AddFontDefault();
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  // Fetching the pixels makes ImGui build the atlas, which has to happen before the first
  // NewFrame; the pixels themselves are not used.
  shared_.fonts->GetTexDataAsRGBA32(&px, &w, &h);
  // Recorded textures get ids from 100 up, so text drawn with id 1 is not mistaken for a picture.
  shared_.fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  ctx_ = std::make_unique<uictx::Context>(shared_, uictx::kMainViewport);
}

TextureUi::~TextureUi() { ctx_.reset(); }

void TextureUi::frame(const std::function<void()>& draw, double time) {
  ctx_->begin_input(time);
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  // No platform backend fills these in, and ImGui needs a display size and a positive time step
  // for each frame.
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize({800, 600});
  ImGui::Begin("art test");
  draw();
  ImGui::End();
  ImGui::Render();
}

ImDrawData* TextureUi::draw_data() {
  ctx_->make_current();
  return ImGui::GetDrawData();
}

std::vector<ImVec2> TextureUi::uvs_of(std::uint32_t id) {
  std::vector<ImVec2> out;
  ImDrawData* dd = draw_data();
  const auto want = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    const ImDrawList* list = dd->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != want) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // Indices count from the command's own vertex offset, so it is added before the lookup.
        const ImDrawIdx idx = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
        out.push_back(list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx)].uv);
      }
    }
  }
  return out;
}

// The script is written to a temporary file and args follow its path, so args[0] is sys.argv[1].
std::string run_python(const std::string& script, const std::vector<std::string>& args, int* exit_code) {
  char path[] = "/tmp/arttest_py_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  {
    std::ofstream f(path);
    f << script;
  }
  close(fd);
  std::string cmd = "/usr/bin/python3 ";
  cmd += path;
  // Arguments stand in single quotes for the shell and therefore must not contain one themselves.
  for (const auto& a : args) cmd += " '" + a + "'";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int st = pclose(p);
  unlink(path);
  // A script ended by a signal has no exit status and is reported as -1.
  if (exit_code) *exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace arttest
