#pragma once
// Russian texts of the shared State's notices and faults, kept in one place.

namespace state::texts {

// The notice and system line when the remembered channel is gone.
// {0}: the channel's name.
inline constexpr const char* kChannelGone = "Канал «{}» больше недоступен — трансляция выключена";
// An internal fault: a frame found no snapshot in its holder.
inline constexpr const char* kSnapshotCache = "snapshot cache";

}  // namespace state::texts
