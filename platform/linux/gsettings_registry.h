#pragma once
// The desktop's proxy settings beside the file store: GNOME's
// org.gnome.system.proxy, which browsers on this desktop follow. The file
// store stays the record of the four Internet Settings values (what the
// guard reads and puts back); a script URL written there also becomes the
// desktop's mode "auto" with that "autoconfig-url", and its removal puts the
// desktop's earlier mode and URL back. Those earlier values are kept in the
// file store ("DesktopProxyMode", "DesktopAutoconfigUrl") from the first
// pointing until the removal, so the start after a killed run restores them
// as it restores the file store's own. GIO (GSettings) does the desktop
// side; calls are serialised by the file store's lock holder above.

#include <memory>

#include "registry.h"

namespace platform::linux_backend {

inline constexpr const char* kDesktopProxySchema = "org.gnome.system.proxy";
inline constexpr const char* kSavedModeValue = "DesktopProxyMode";
inline constexpr const char* kSavedUrlValue = "DesktopAutoconfigUrl";

// Whether the schema is installed (GSettings can write it).
bool desktop_proxy_schema_installed();

// The file registry `inner` with the desktop's settings following its
// AutoConfigURL.
std::unique_ptr<Registry> make_gsettings_registry(std::unique_ptr<Registry> inner);

}  // namespace platform::linux_backend
