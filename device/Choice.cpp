// Choosing an effect: the restore, start, effect, next and prev messages and
// the effect menu. Every way ends in Impl::load, which queues a boot.
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "device/Impl.h"
#include "device/qvfx.h"
#include "library/registry.h"

void qvfx_restore(_qvfx* x, t_symbol* s, long argc, t_atom* argv) {
  (void)s;
  if (argc < 1 || atom_gettype(&argv[0]) != A_SYM) return;
  std::string text = atom_getsym(&argv[0])->s_name;
  std::string id = text, settings;
  size_t bar = text.find('|');
  if (bar != std::string::npos) {
    id = text.substr(0, bar);
    settings = text.substr(bar + 1);
    // Settings are a JSON object; anything else boots with the saved ones.
    if (!settings.empty() && settings[0] != '{') settings.clear();
  }
  x->impl->user->started = true;
  x->impl->load(id, settings);
}

void qvfx_start(_qvfx* x) {
  if (x->impl->user->started) return;
  x->impl->user->started = true;
  x->impl->load("", "");
}

void qvfx_effect(_qvfx* x, t_symbol* s, long argc, t_atom* argv) {
  (void)s;
  if (argc < 1) return;
  std::string id;
  long type = atom_gettype(&argv[0]);
  if (type == A_SYM) {
    id = atom_getsym(&argv[0])->s_name;
  } else if (type == A_LONG || type == A_FLOAT) {
    double v = atom_getfloat(&argv[0]);
    for (const Fx& fx : listEffects())
      if (fx.no == v) id = fx.id;
    if (id.empty()) return;
  } else {
    return;
  }
  x->impl->user->started = true;
  x->impl->load(id, "");
}

void qvfx_next(_qvfx* x) { chooseEffect(x, +1); }
void qvfx_prev(_qvfx* x) { chooseEffect(x, -1); }

namespace {

// "No. 007   Title", or "Bonus   Title" for a number that is not whole.
std::string menuItem(const Fx& fx) {
  char head[32];
  // A cached registry can hold any number: one beyond int is printed as
  // the whole number it is, never converted.
  if (fx.no == std::floor(fx.no) && std::fabs(fx.no) <= INT_MAX)
    snprintf(head, sizeof head, "No. %03d", int(fx.no));
  else if (fx.no == std::floor(fx.no) && std::isfinite(fx.no))
    snprintf(head, sizeof head, "No. %03.0f", fx.no);
  else
    snprintf(head, sizeof head, "Bonus");
  return std::string(head) + "   " + fx.title;
}

}  // namespace

void chooseEffect(_qvfx* x, int dir) {
  std::vector<Fx> list = listEffects();
  if (list.empty()) return;
  const int n = int(list.size());
  std::string current;
  {
    std::lock_guard<std::mutex> hold(x->impl->uiMu);
    current = x->impl->currentId;
  }
  int index = -1;
  for (int i = 0; i < n; i++)
    if (list[size_t(i)].id == current) index = i;

  int target;
  if (dir != 0) {
    target = index < 0 ? n - 1 : ((index + dir) % n + n) % n;
  } else {
    std::vector<std::string> items;
    for (const Fx& fx : list) items.push_back(menuItem(fx));
    target = popup(items, index);
  }
  if (target < 0 || target >= n || list[size_t(target)].id == current) return;
  x->impl->user->started = true;
  x->impl->load(list[size_t(target)].id, "");
  jbox_redraw(&x->ob.z_box);
}

int popup(const std::vector<std::string>& items, int current) {
  t_jpopupmenu* menu = jpopupmenu_create();
  if (!menu) return -1;
  for (size_t i = 0; i < items.size(); i++)
    jpopupmenu_additem(menu, int(i) + 1, items[i].c_str(), nullptr, int(i) == current, 0, nullptr);
  int mx = 0, my = 0;
  jmouse_getposition_global(&mx, &my);
  int chosen = jpopupmenu_popup(menu, t_pt{double(mx), double(my)}, current + 1);
  jpopupmenu_destroy(menu);
  return chosen - 1;
}
