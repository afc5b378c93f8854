// The two process-wide probe cells.

#include "video/vcodec.h"

#include <algorithm>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "clientlog/tags.h"
#include "video_codec.h"

namespace video::vcodec {

namespace {

bool has_prefix_vaapi(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with("_vaapi"); });
}

}  // namespace

// Kept: the probes' answers are fixed for the run (the installed codecs), so
// each is made once and never changes.
CodecSupport probe_decoders() {
  static OnceCell<CodecSupport> cell;
  return cell.get([] {
    CodecSupport s{!platform::software_decoders(platform::VideoCodecId::H264).empty(),
                   !platform::software_decoders(platform::VideoCodecId::Hevc).empty()};
    clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "декодеры: H.264={} HEVC={}">(), s.h264, s.hevc));
    return s;
  });
}

CodecSupport probe_hw_encoders() {
  static OnceCell<CodecSupport> cell;
  return cell.get([] {
    const auto h264 = platform::encoder_candidates(platform::VideoCodecId::H264);
    const auto hevc = platform::encoder_candidates(platform::VideoCodecId::Hevc);
    CodecSupport s{!h264.empty(), has_prefix_vaapi(hevc)};
    clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "аппаратные энкодеры: H.264={} HEVC={}">(), s.h264, s.hevc));
    return s;
  });
}

void warm_up() {
  (void)probe_decoders();
  (void)probe_hw_encoders();
}

}  // namespace video::vcodec
