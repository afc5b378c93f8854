// The tray icon as a StatusNotifierItem (the freedesktop successor of the
// X11 system tray, served by KDE, GNOME's AppIndicator extension, waybar and
// others) over sd-bus. The item lives at /StatusNotifierItem under the name
// "org.kde.StatusNotifierItem-<pid>-<n>" and registers with the
// StatusNotifierWatcher; its menu is a flat com.canonical.dbusmenu at
// /MenuBar whose item ids are 1..n in menu order (0 is the root).

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform_texts.h"
#include "tray_icon.h"

namespace platform {
namespace {

// Serves both as the bus name of the watcher and as the interface name in calls to it.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

PlatformError unavailable(std::string_view why) {
  return {PlatformError::Code::TrayUnavailable, fmt::format(fmt::runtime(texts::kTrayUnavailable), why)};
}

// Expects r to be a negative errno value, as sd-bus returns it. The message sent by the peer is
// preferred because it says more than the errno text; r is negated since strerror wants the
// positive number.
std::string bus_error_text(int r, const sd_bus_error* e) {
  if (e && sd_bus_error_is_set(e) && e->message) return e->message;
  return std::strerror(-r);
}

// One tray icon with its own bus connection. After construction, open() must succeed before run()
// is called; run() then dispatches every incoming request on its own thread until stop() wakes it.
// The handlers and the callbacks in events_ therefore run inside sd_bus_process, and a slow
// callback holds up all other tray traffic.
class SniTray final : public TrayIcon {
 public:
  SniTray(TrayIconDesc desc, TrayEvents events) : desc_(std::move(desc)), events_(std::move(events)) {}
  // Also cleans up after an open() that failed halfway: unref accepts null slots, and the bus and
  // eventfd are checked. The slots go first, so the objects that carry this pointer are
  // unregistered before the connection is flushed and closed.
  ~SniTray() override {
    sd_bus_slot_unref(item_slot_);
    sd_bus_slot_unref(menu_slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // Connects, checks for a host, exports the objects, claims a name and registers it, in that
  // order. Any failure returns at once and leaves what was already opened to the destructor.
  tl::expected<void, PlatformError> open() {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return tl::unexpected(unavailable(std::strerror(errno)));
    int r = sd_bus_open_user(&bus_);
    if (r < 0) return tl::unexpected(unavailable(fmt::format("нет сессионной шины D-Bus: {}", std::strerror(-r))));

    // A tray host must be there, or the icon would be shown nowhere while the
    // window believes it can hide to the tray.
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // An int, not a bool, because sd-bus stores a D-Bus 'b' as a full int.
    int host = 0;
    r = sd_bus_get_property_trivial(bus_, kWatcher, kWatcherPath, kWatcher, "IsStatusNotifierHostRegistered", &err,
                                    'b', &host);
    if (r < 0 || !host) {
      std::string why = r < 0 ? bus_error_text(r, &err) : "хост трея не зарегистрирован";
      sd_bus_error_free(&err);
      return tl::unexpected(unavailable(why));
    }

    // Both objects are exported before the watcher hears of the name, so a host that asks for
    // properties right after registration finds them. The slots keep this as user data, so the
    // object must stay at the same address while they exist.
    r = sd_bus_add_object_vtable(bus_, &item_slot_, kItemPath, kItemIface, kItemVtable, this);
    if (r >= 0) r = sd_bus_add_object_vtable(bus_, &menu_slot_, kMenuPath, kMenuIface, kMenuVtable, this);
    if (r < 0) return tl::unexpected(unavailable(std::strerror(-r)));

    static std::atomic<int> instance{0};
    // The counter keeps names distinct when one process creates several icons: process 4242 gets
    // "...-4242-1", then "...-4242-2".
    service_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++instance);
    // With flags 0 the call neither queues for a name that is taken nor replaces its owner, but
    // fails.
    r = sd_bus_request_name(bus_, service_.c_str(), 0);
    if (r < 0) return tl::unexpected(unavailable(std::strerror(-r)));
    r = sd_bus_call_method(bus_, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", &err, nullptr, "s",
                           service_.c_str());
    if (r < 0) {
      std::string why = bus_error_text(r, &err);
      sd_bus_error_free(&err);
      return tl::unexpected(unavailable(why));
    }
    return {};
  }

  // Alternates between handling all pending bus work and sleeping in poll until the bus, its timer
  // or stop() needs attention. Returns on stop(), on a bus error or on a poll failure other than
  // EINTR.
  void run() override {
    for (;;) {
      int r;
      // Drained until it returns 0, because messages may already sit in the queue inside sd-bus,
      // where poll on the socket would not notice them.
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus went away
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_fd_, POLLIN, 0}};
      // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, with UINT64_MAX for no
      // deadline, while poll wants relative milliseconds. Without a deadline the timeout stays -1
      // and poll waits indefinitely.
      std::uint64_t until = 0;
      int timeout_ms = -1;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
        // Rounds up so that poll does not wake before the deadline and spin: 1500 µs left gives
        // (1500 + 999) / 1000 = 2 ms. A deadline already past gives 0, which also avoids unsigned
        // underflow.
        timeout_ms = until > now_us ? static_cast<int>((until - now_us + 999) / 1000) : 0;
      }
      if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
      // The eventfd counter is not read back, so a stop request stays set and a later run() would
      // also return at its first poll.
      if (fds[1].revents & POLLIN) return;
    }
  }

  // Touches only the eventfd and not the bus, so it can be called from another thread or from a
  // callback inside run(). A request made before run() reaches poll is not lost, since the counter
  // stays readable. An eventfd write must be exactly eight bytes, hence the 64-bit value.
  void stop() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

 private:
  static SniTray* self(void* userdata) { return static_cast<SniTray*>(userdata); }

  // ---- org.kde.StatusNotifierItem ----
  static int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
    // One getter answers for the whole item interface and selects by property name. The type
    // appended in each branch must match the signature declared for that name in kItemVtable.
    SniTray* t = self(userdata);
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", "talvorin");
    if (p == "Title") return sd_bus_message_append(reply, "s", t->desc_.tooltip.c_str());
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "IconName") return sd_bus_message_append(reply, "s", "");
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "IconPixmap") return t->append_pixmaps(reply);
    if (p == "ToolTip") {
      // Built step by step rather than with one append call, because the picture array in the
      // middle comes from append_pixmaps. Each step runs only if the previous one succeeded, so
      // the first error is what gets returned.
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = sd_bus_message_append(reply, "s", "");
      if (r >= 0) r = t->append_pixmaps(reply);
      if (r >= 0) r = sd_bus_message_append(reply, "ss", t->desc_.tooltip.c_str(), "");
      if (r >= 0) r = sd_bus_message_close_container(reply);
      return r;
    }
    return -ENOENT;
  }

  // a(iiay): one picture, ARGB32 in network byte order.
  int append_pixmaps(sd_bus_message* m) const {
    // Used for both IconPixmap and the picture inside ToolTip. The outer array allows several
    // sizes, but exactly one struct of width, height and bytes is written.
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", static_cast<int>(desc_.width), static_cast<int>(desc_.height));
    if (r >= 0) {
      std::vector<std::uint8_t> argb(desc_.rgba.size());
      // Moves alpha from last to first in each pixel: R=10, G=20, B=30, A=255 becomes 255, 10, 20,
      // 30. Writing single bytes gives network order on any host. The i + 3 bound keeps an
      // incomplete last pixel from being read past the end.
      for (std::size_t i = 0; i + 3 < desc_.rgba.size(); i += 4) {
        argb[i] = desc_.rgba[i + 3];
        argb[i + 1] = desc_.rgba[i];
        argb[i + 2] = desc_.rgba[i + 1];
        argb[i + 3] = desc_.rgba[i + 2];
      }
      // The bytes are copied into the message, so the local vector may go out of scope afterwards.
      r = sd_bus_message_append_array(m, 'y', argb.data(), argb.size());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // The two coordinates in the call are not read, so the callback learns only the kind of event.
  // It runs before the reply is sent, which makes the host wait for it.
  static int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata)->icon_event(TrayIconEvent::Activate);
    return sd_bus_reply_method_return(m, "");
  }
  static int on_secondary(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata)->icon_event(TrayIconEvent::SecondaryActivate);
    return sd_bus_reply_method_return(m, "");
  }
  static int on_context_menu(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata)->icon_event(TrayIconEvent::ContextMenu);
    return sd_bus_reply_method_return(m, "");
  }
  // Amount and orientation are left unread in the message; the callback is told only that
  // scrolling took place.
  static int on_scroll(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata)->icon_event(TrayIconEvent::Scroll);
    return sd_bus_reply_method_return(m, "");
  }
  // Shared end point of the four icon methods; with no handler set, the event is dropped and the
  // caller still gets a normal reply.
  void icon_event(TrayIconEvent e) {
    if (events_.on_icon) events_.on_icon(e);
  }

  // ---- com.canonical.dbusmenu ----
  static int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    // The answers are the same for every tray, so the user data is not needed.
    const std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    // The 0 is the element count of the "as" array, so this sends an empty list.
    if (p == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return -ENOENT;
  }

  // Menu ids are positions plus one, with 0 for the root: a menu of three entries accepts 0 to 3.
  // Code that indexes desc_.menu with id - 1 must rule out 0 separately.
  bool valid_id(int id) const { return id >= 0 && id <= static_cast<int>(desc_.menu.size()); }

  // Appends one dictionary entry whose value is wrapped in a variant. What value points to depends
  // on type, as in sd_bus_message_append_basic: for 's' it is the string itself, for 'b' the
  // address of an int.
  static int append_sv(sd_bus_message* m, const char* key, char type, const void* value) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
    // A variant is opened with a signature string, so the single type character needs a
    // terminator.
    const char sig[2] = {type, 0};
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', sig);
    if (r >= 0) r = sd_bus_message_append_basic(m, type, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // a{sv} of one item.
  int append_props(sd_bus_message* m, int id) const {
    // The id must already have passed valid_id, as there is no range check before the menu is
    // indexed. Used by both the layout and the group reply, so the two describe an item alike.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    const int yes = 1;
    if (id == 0) {
      // Tells the host that the root has children to show.
      r = append_sv(m, "children-display", 's', "submenu");
    } else {
      const TrayMenuItem& item = desc_.menu[static_cast<std::size_t>(id - 1)];
      if (item.separator()) {
        r = append_sv(m, "type", 's', "separator");
      } else {
        r = append_sv(m, "label", 's', item.label.c_str());
        if (r >= 0) r = append_sv(m, "enabled", 'b', &yes);
      }
      if (r >= 0) r = append_sv(m, "visible", 'b', &yes);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // (ia{sv}av) with the children (only the root has any) when depth allows.
  int append_layout(sd_bus_message* m, int id, int depth) const {
    // Writes one node and, for the root, each entry as a nested node. Entries have no children of
    // their own, so the recursion ends after one level whatever the depth.
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = append_props(m, id);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    // Depth 0 leaves the children out. A depth of 1 lists them, passing 0 down, and -1 means no
    // limit: the children get -2, but stop because their id is not 0.
    if (r >= 0 && id == 0 && depth != 0) {
      for (int child = 1; r >= 0 && child <= static_cast<int>(desc_.menu.size()); ++child) {
        // The child array has type "av", so each child struct needs its own variant around it.
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = append_layout(m, child, depth - 1);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // Replies with a revision number and the tree below the requested parent. The list of wanted
  // property names that follows in the call is not read; the full set is sent.
  static int on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* e) {
    SniTray* t = self(userdata);
    int parent = 0, depth = -1;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    // sd_bus_error_set returns a negative errno, which makes sd-bus answer the call with this
    // error.
    if (!t->valid_id(parent)) return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    // The revision can stay at 1 because the menu does not change after construction.
    if (r >= 0) r = sd_bus_message_append(reply, "u", 1u);
    if (r >= 0) r = t->append_layout(reply, parent, depth);
    // With a null bus, sd-bus uses the connection the reply belongs to. The unref below runs on
    // success and failure alike, and accepts null if the reply was never created.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Returns the properties of several items in one reply. As in on_get_layout, the name filter is
  // left unread.
  static int on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    SniTray* t = self(userdata);
    std::vector<int> ids;
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) return r;
    int id = 0;
    while ((r = sd_bus_message_read(m, "i", &id)) > 0) ids.push_back(id);
    // The read loop ends with 0 at the end of the array and with a negative value on a malformed
    // message; only the latter is an error.
    if (r < 0) return r;
    sd_bus_message_exit_container(m);
    // An empty request stands for all items, root included: with three entries the ids become 0,
    // 1, 2 and 3.
    if (ids.empty())
      for (int i = 0; i <= static_cast<int>(t->desc_.menu.size()); ++i) ids.push_back(i);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int i : ids) {
      // Unknown ids are left out rather than failing the call. After an append error, the
      // remaining rounds do nothing and keep r for the return.
      if (r < 0 || !t->valid_id(i)) continue;
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", i);
      if (r >= 0) r = t->append_props(reply, i);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* e) {
    SniTray* t = self(userdata);
    int id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    // The root is refused here, which also keeps id - 1 below from going negative.
    if (!t->valid_id(id) || id == 0) return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item");
    const TrayMenuItem& item = t->desc_.menu[static_cast<std::size_t>(id - 1)];
    const std::string_view n = name;
    if (n == "label" && !item.separator()) return sd_bus_reply_method_return(m, "v", "s", item.label.c_str());
    if (n == "type" && item.separator()) return sd_bus_reply_method_return(m, "v", "s", "separator");
    if (n == "enabled" || n == "visible") return sd_bus_reply_method_return(m, "v", "b", 1);
    return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "unknown property");
  }

  // Translates a menu position into the application's own item id: a click on 2 reads
  // desc_.menu[1] and passes on that entry's id. Other event kinds, the root, unknown ids and
  // separators are ignored without an error.
  void menu_event(int id, std::string_view event) {
    if (event != "clicked" || id <= 0 || !valid_id(id)) return;
    const TrayMenuItem& item = desc_.menu[static_cast<std::size_t>(id - 1)];
    if (!item.separator() && events_.on_menu) events_.on_menu(item.id);
  }

  // Reads only the id and the event name; the data variant and timestamp that follow are not
  // needed. The name points into the message, which outlives the call to menu_event.
  static int on_event(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    self(userdata)->menu_event(id, event);
    return sd_bus_reply_method_return(m, "");
  }

  // Handles a batch of events in message order, passing each on before the next is parsed. A
  // malformed later entry therefore fails the call after earlier clicks have already been
  // delivered.
  static int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      int id = 0;
      const char* event = nullptr;
      std::uint32_t stamp = 0;
      r = sd_bus_message_read(m, "is", &id, &event);
      // The unused variant and timestamp must still be consumed, because sd-bus refuses to leave a
      // container that has unread content.
      if (r >= 0) r = sd_bus_message_skip(m, "v");
      if (r >= 0) r = sd_bus_message_read(m, "u", &stamp);
      if (r < 0) return r;
      std::string copy = event ? event : "";
      sd_bus_message_exit_container(m);
      self(userdata)->menu_event(id, copy);
    }
    if (r < 0) return r;
    sd_bus_message_exit_container(m);
    // Sends an empty array, 0 being its element count.
    return sd_bus_reply_method_return(m, "ai", 0);
  }

  // False tells the host that the menu needs no refresh before it is shown, which holds because
  // its contents are fixed.
  static int on_about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);
  }
  static int on_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
    // Both zeros are element counts, giving two empty arrays.
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }

  // sd-bus keeps a pointer to the table instead of copying it, so the tables need static storage.
  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];

  // Set once in the constructor and only read afterwards, so the handlers use it without a lock.
  // The CONST property flags and the fixed layout revision rely on this.
  TrayIconDesc desc_;
  TrayEvents events_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* item_slot_ = nullptr;
  sd_bus_slot* menu_slot_ = nullptr;
  // -1 marks it as not opened, which the destructor checks.
  int wake_fd_ = -1;
  std::string service_;
};

// The offset 0 in each property entry matters: sd-bus adds it to the user data pointer, and
// item_property expects to get the tray object unchanged. The CONST flag lets clients cache the
// values, so a property that becomes changeable needs another flag and a change signal.
const sd_bus_vtable SniTray::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_secondary, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_context_menu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The signatures are the contract with the handlers: sd-bus checks incoming arguments against them
// before calling, and each reply must be built to match the output type.
const sd_bus_vtable SniTray::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// On failure the unique_ptr destroys the partly opened tray, which releases whatever open() had
// acquired. Moving the returned pointer is fine, since the object itself stays put on the heap.
// Host requests are answered only once the caller enters run().
tl::expected<std::unique_ptr<TrayIcon>, PlatformError> make_tray_icon(TrayIconDesc desc, TrayEvents events) {
  auto tray = std::make_unique<SniTray>(std::move(desc), std::move(events));
  if (auto opened = tray->open(); !opened) return tl::unexpected(opened.error());
  return tray;
}

}  // namespace platform
