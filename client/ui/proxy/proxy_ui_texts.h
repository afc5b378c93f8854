/*
 * Russian texts as compile-time constants, used by the code that decides and draws the window and
 * its local proxy section. Those with {} are format strings passed through fmt::runtime, so the
 * compiler does not check them against their arguments: a placeholder without an argument throws
 * fmt::format_error when the line is built. Keep the number and order of placeholders in step with
 * the calls. Long texts are adjacent literals joined by the compiler, so the space at a break must
 * stay inside the quotes.
 */
#pragma once
// The channel-proxy window's texts. Where the system proxy is meant, the
// window names the desktop's proxy settings (GNOME's, which browsers on this
// system follow), not another system's.

#include <string_view>

namespace ui::proxy_texts {

// ---- the window
inline constexpr std::string_view kTitle = " ПРОКСИ КАНАЛА";
// Shown to someone who does not own the channel when it has no proxy entry; the owner gets the
// next text and a button to set one up.
inline constexpr std::string_view kNoProxyMember = "Владелец канала не делится прокси.";
inline constexpr std::string_view kNoProxyOwner =
    "У канала прокси пока нет. Свой SOCKS5- или HTTP-сервер можно задать прямо отсюда — участники увидят его на своих "
    "устройствах.";
inline constexpr std::string_view kSetUp = "Настроить прокси канала";
inline constexpr std::string_view kMyProxy = "МОЙ ПРОКСИ";
inline constexpr std::string_view kWhoGets = "КОМУ РАЗДАВАТЬ";
// The index is the stored sharing value: radio button i writes i into the form. Reordering these
// would change what a choice means.
inline constexpr std::string_view kSharing[3] = {"Не раздавать", "Только моим устройствам", "Всем участникам канала"};
// Appears only while sharing is 2, the choice that hands the login and password to all members.
inline constexpr std::string_view kSharingAllHint =
    "Участники увидят логин и пароль. Отозвать их у того, кто ушёл из канала, приложение не сможет — только сменить "
    "пароль на самом прокси.";
inline constexpr std::string_view kAppsAndSites = "ПРИЛОЖЕНИЯ И САЙТЫ";
// A greyed placeholder for the empty address field, never a value that gets saved.
inline constexpr std::string_view kSampleHost = "proxy.example";
inline constexpr std::string_view kSampleDomain = "video.example";
// Drawn over the empty list field. It also shows the accepted form: split_proxy_sites would turn
// it into three entries.
inline constexpr std::string_view kSampleSites = "video.example, com.example.video, chrome.exe";
inline constexpr std::string_view kSitesHint =
    "Через запятую. На ПК действуют только ДОМЕНЫ (video.example): их локальный прокси и заворачивает, остальное идёт "
    "напрямую. Имена программ и пакетов Android здесь пропускаются — они для телефона. Пустой список = через прокси "
    "идёт ВСЁ.";
inline constexpr std::string_view kSave = "Сохранить";
inline constexpr std::string_view kRemove = "Убрать";
inline constexpr std::string_view kCancel = "Отмена";
inline constexpr std::string_view kState = "СОСТОЯНИЕ";
// Takes the protocol name, host and port in that order, for example "SOCKS5 proxy.example:1080" at
// the end of the line.
inline constexpr std::string_view kOffer = "Канал предлагает прокси {} {}:{}";
inline constexpr std::string_view kForApps = "Для приложений: {}";
inline constexpr std::string_view kRoute = "Пускать мой трафик через него";
// Explains a route switch without a usable login: the entry has a login but no password. It takes
// precedence over the next text when both apply.
inline constexpr std::string_view kNoPassword = "Владелец не поделился паролем от прокси — включить не получится.";
inline constexpr std::string_view kIncomplete = "Владелец не дописал адрес или порт прокси — включить не получится.";
inline constexpr std::string_view kPrivacyHint =
    "Владелец прокси видит, на какие сайты вы ходите. Это обход ограничений сети, а НЕ анонимность. Голос и видео "
    "«Ладакса» через прокси не идут никогда.";
inline constexpr std::string_view kLocalProxy = "ЛОКАЛЬНЫЙ ПРОКСИ";
inline constexpr std::string_view kOwnerSettings = "НАСТРОЙКИ ВЛАДЕЛЬЦА";
inline constexpr std::string_view kEdit = "Изменить настройки прокси";
// The status when parse_proxy_port gives nothing: an empty field, letters, 0 or 65536.
inline constexpr std::string_view kBadPort = "Порт должен быть числом 1–65535";

// ---- the form grid
inline constexpr std::string_view kAddress = "Адрес";
inline constexpr std::string_view kPort = "Порт";
inline constexpr std::string_view kLogin = "Логин";
inline constexpr std::string_view kPassword = "Пароль";
// Placeholder of the password field when the channel already has an entry. Saving with the field
// left empty then sends no password at all.
inline constexpr std::string_view kKeepPassword = "не менять";

// ---- the local proxy section
inline constexpr std::string_view kNotRunning =
    "Не поднят: включи согласие выше — тогда появится адрес, который можно вписать в браузер или игру.";
inline constexpr std::string_view kNotRunningHint =
    "На ПК через прокси пойдёт только то, что программы присылают сами (браузеры). Telegram и игры пойдут мимо: "
    "перехватить их без драйвера в ядре нельзя. На телефоне охват другой — туннель забирает трафик выбранных "
    "приложений целиком.";
// Filled with the listener's port. The result is both shown and copied to the clipboard, so it has
// to stay a bare host:port.
inline constexpr std::string_view kAddressText = "127.0.0.1:{}";
inline constexpr std::string_view kCopy = "Копировать";
inline constexpr std::string_view kCopied = "Адрес прокси скопирован";
// Four values in order: connections opened, failures, then bytes up and bytes down already divided
// by 1024.
inline constexpr std::string_view kCounters = "соединений: {} · отказов: {} · ↑{} КБ ↓{} КБ";
inline constexpr std::string_view kPacServed = "скрипт настройки запрашивали: {} раз";
// First of the four conclusions: the system proxy is applied, yet the setup script was never
// requested.
inline constexpr std::string_view kNobodyCame =
    "За скриптом настройки никто не приходил. Прокси тут ни при чём: программы ещё не перечитали настройку — "
    "перезапусти браузер.";
// Needs at least one opened connection and no fewer failures than that. It points to the last
// refusal, which is the line below it when one is known.
inline constexpr std::string_view kUpstreamRefuses =
    "До нас соединения доходят, а апстрим их не открывает — смотри последний отказ.";
// The script was requested but no connection has been opened.
inline constexpr std::string_view kScriptNoConnections =
    "Скрипт забрали, а соединений не было: браузер решил, что эти адреса идут напрямую (см. список ниже).";
// Neither a script request nor a connection, with the system proxy not applied.
inline constexpr std::string_view kNoConnections = "Соединений не было: сюда пока никто не постучался.";
// Receives log text that find_last_refusal has already cut to 150 characters.
inline constexpr std::string_view kLastRefusal = "последний отказ: {}";
inline constexpr std::string_view kSystemToggle = "Прописать в настройках прокси рабочего стола";
inline constexpr std::string_view kSystemHint =
    "Так его подхватят браузеры и большинство программ. Игры, которые системный прокси игнорируют, пойдут напрямую: "
    "перехватить их без драйвера и прав администратора нельзя. При выходе из «Ладакса» настройка снимается сама.";
// Shown only while another script or an enabled manual server is set and our own setting is not
// applied.
inline constexpr std::string_view kForeignWarning =
    "У тебя уже настроен свой системный прокси. Включив тумблер, мы ЗАМЕНИМ его собой на всё время сеанса — через "
    "прежний не пойдёт ни одна программа. Прежние настройки записаны и вернутся, когда «Ладакс» закроется или ты "
    "снимешь тумблер.";
inline constexpr std::string_view kNoDesktopSettings =
    "Настроек прокси рабочего стола здесь нет: адрес выше вписывается в браузер руками.";
inline constexpr std::string_view kWhatGoesHere = "ЧТО СЮДА ПОПАДАЕТ";
inline constexpr std::string_view kOnlyWhatIsSent =
    "Локальный прокси получает только то, что программы присылают сами: браузеры и всё, что читает скрипт настройки "
    "рабочего стола. Перехвата тут нет.";
inline constexpr std::string_view kOurScript =
    "В системе прописан наш скрипт настройки — его читают браузеры. Старое поле «ProxyServer» мы не пишем намеренно: "
    "мёртвый адрес в нём оставляет компьютер без интернета. Кто читает только его — идёт мимо.";
// The placeholder takes the other script's URL, cut to 60 characters. This text, the one above and
// the one below exclude one another.
inline constexpr std::string_view kForeignScript =
    "Внимание: в системе прописан ЧУЖОЙ скрипт настройки ({}). Наш прокси браузеры не увидят.";
// Chosen when no script URL is set at all; a manual server may still be reported on the line after
// it.
inline constexpr std::string_view kNotSet =
    "В системе мы не прописаны: сюда придут только те, кому адрес выше вписали руками.";
// Takes the server address cut to 48 characters, and only when that server is enabled.
inline constexpr std::string_view kForeignServer =
    "Рядом прописан чужой прокси в старом поле ProxyServer ({}) — кто не умеет скрипт, пойдёт через него.";
inline constexpr std::string_view kBypassers =
    "Мимо прокси идут Telegram Desktop, игры и всё, что ходит своими сокетами. На телефоне так не выйдет: там туннель "
    "забирает трафик приложения целиком. Поэтому «на компьютере работает» ещё не значит, что на телефоне баг — это "
    "разный охват.";
// Lists the domains and then the Android names. The other text is used when both groups are empty,
// even if the list holds program names.
inline constexpr std::string_view kWrapOnly = "Заворачиваем только: {}";
inline constexpr std::string_view kWrapAll = "Через прокси идёт ВЕСЬ трафик тех, кто нас видит.";
inline constexpr std::string_view kAndroidNames =
    "Похоже на имена приложений Android ({}): на ПК они не совпадут ни с одним сайтом, а остальной трафик из-за "
    "непустого списка пойдёт напрямую.";
inline constexpr std::string_view kProgramNames = "На ПК пропускаем (это имена программ, а не домены): {}";
// Filled with the two domains from service_own_domains, whatever the channel's list says.
inline constexpr std::string_view kAlwaysDirect = "Мимо прокси всегда: {}";
inline constexpr std::string_view kNamesGo =
    "Имя уходит прокси именем (socks5h) — адрес выбирает он сам. Голым IP уходит только то, что программа сама "
    "адресует по IP: так делает Telegram, адреса его серверов зашиты в код.";
inline constexpr std::string_view kUdp =
    "UDP (QUIC, игры) локальный прокси не проксирует — браузер сам откатится на TCP. DNS на ПК резолвит система "
    "напрямую; через прокси по TCP он едет только в туннеле телефона.";

}  // namespace ui::proxy_texts
