#pragma once
// The mixer's published delay figures as the screens show them (the voice
// bar's hover, the settings window's readout).

#include "audio/playback/mixer.h"
#include "ui/voice_bar/voice_bar.h"

namespace app {

ui::VoiceDelayFigures read_voice_delay(const audio::VoiceDelayBreakdown& d);

}  // namespace app
