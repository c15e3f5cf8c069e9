// User-interface boxes of our Max API: the box's life and rectangle,
// redraw requests, the view a paint draws in, pop-up menus answered from
// the host's script and the global mouse position.
#include <cmath>
#include <cstring>

#include "runtime.h"

using namespace qvmax;

struct t_jpopupmenu {
  struct Item {
    int id;
    std::string text;
    bool checked;
    bool disabled;
  };
  std::vector<Item> items;
};

extern "C" {

void jbox_initclass(t_class* c, long flags) {
  ClassInfo* ci = rt().info(c);
  if (!ci) return;
  ci->box = true;
  ci->boxFlags = flags;
  t_symbol* name = gensym("patching_rect");
  // A repeated call updates the flags but keeps the attribute already registered, along with any
  // default it carries.
  if (ci->attrs.count(name)) return;
  auto* a = new AttrObj{};
  rt().internalObject(&a->ob, rt().attrClass);
  a->name = name;
  a->type = gensym("float64");
  ci->attrs[name] = &a->ob;
}

t_max_err jbox_new(t_jbox* b, long flags, long argc, t_atom* argv) {
  ObjInfo* oi = rt().objInfo(b);
  ClassInfo* ci = rt().infoOf(b);
  if (!oi || !ci) return MAX_ERR_INVALID_PTR;
  oi->box = true;
  oi->boxFlags = flags;
  // The rectangle: the dictionary's patching_rect, else the class default.
  std::vector<t_atom> r;
  if (t_dictionary* d = object_dictionaryarg(argc, argv)) {
    auto& entries = dictionaryOf(d)->entries;
    auto it = entries.find(gensym("patching_rect"));
    if (it != entries.end()) r = it->second;
  }
  // An entry with fewer than four atoms counts as missing: three atoms in the dictionary lead to
  // the class default, and if that is short too, to 0, 0, 100, 100.
  if (r.size() < 4) {
    auto it = ci->attrs.find(gensym("patching_rect"));
    if (it != ci->attrs.end()) r = reinterpret_cast<AttrObj*>(it->second)->dflt;
  }
  if (r.size() >= 4)
    oi->rect = t_rect{atom_getfloat(&r[0]), atom_getfloat(&r[1]), atom_getfloat(&r[2]), atom_getfloat(&r[3])};
  else
    oi->rect = t_rect{0, 0, 100, 100};
  return MAX_ERR_NONE;
}

void jbox_ready(t_jbox* b) {
  if (b) rt().redrawWanted.store(true);  // a new box gets painted
}

void jbox_free(t_jbox* b) {
  if (ObjInfo* oi = rt().objInfo(b)) {
    // Only marks the record and drops its layers; the ObjInfo itself is not removed here.
    oi->boxFreed = true;
    oi->layers.clear();
  }
}

void jbox_redraw(t_jbox* b) {
  // Nothing is drawn here. The request is a single flag, so several calls before it is cleared
  // amount to one.
  if (b) rt().redrawWanted.store(true);
}

t_max_err jbox_get_rect_for_view(t_object* box, t_object* patcherview, t_rect* rect) {
  (void)patcherview;
  ObjInfo* oi = rt().objInfo(box);
  if (!oi || !rect) return MAX_ERR_INVALID_PTR;
  *rect = oi->rect;
  return MAX_ERR_NONE;
}

t_object* patcherview_get_jgraphics(t_object* patcherview) {
  // The class is checked before the cast, because only a ViewObj has the g field read below.
  if (!patcherview || headerClass(patcherview) != rt().viewClass) return nullptr;
  return reinterpret_cast<t_object*>(reinterpret_cast<ViewObj*>(patcherview)->g);
}

// --- pop-up menus -------------------------------------------------------------

t_jpopupmenu* jpopupmenu_create(void) { return new t_jpopupmenu(); }

void jpopupmenu_additem(t_jpopupmenu* menu, int itemid, const char* utf8Text, t_jrgba* textColor, int checked,
                        int disabled, t_jsurface* icon) {
  (void)textColor;
  (void)icon;
  if (!menu) return;
  menu->items.push_back({itemid, utf8Text ? utf8Text : "", checked != 0, disabled != 0});
}

// Shows nothing: it logs the menu as one line and takes the choice from the front of menuAnswers.
// The result is the id of an enabled item, or 0 for a dismissed menu. If item 2 is disabled and
// the queued answer is 2, an error is reported and 0 returned.
int jpopupmenu_popup(t_jpopupmenu* menu, t_pt screen, int defitemid) {
  if (!menu) return 0;
  char head[96];
  // Only this numeric head is bound by the buffer; item texts are appended to the string and are
  // not cut.
  snprintf(head, sizeof head, "at %.0f %.0f, preselected %d:", screen.x, screen.y, defitemid);
  std::string text = head;
  for (const auto& it : menu->items) {
    text += ' ';
    text += std::to_string(it.id);
    text += " \"";
    text += it.text;
    text += '"';
    if (it.checked) text += " (checked)";
    if (it.disabled) text += " (disabled)";
  }
  int answer = 0;
  bool queued = !rt().menuAnswers.empty();
  if (queued) {
    answer = rt().menuAnswers.front();
    // The answer is used up even if it proves invalid below, so the next menu gets the next
    // answer.
    rt().menuAnswers.erase(rt().menuAnswers.begin());
  }
  // 0 means dismissed and needs no matching item.
  bool valid = answer == 0;
  for (const auto& it : menu->items)
    if (it.id == answer && !it.disabled) valid = true;
  if (!valid) {
    rt().error("menu " + std::to_string(answer) + " names no item of the pop-up; dismissed");
    answer = 0;
  }
  // A refused answer is logged as a plain 0; the note in brackets appears only when the queue was
  // empty.
  text += queued ? " -> " + std::to_string(answer) : " -> 0 (no answer queued)";
  rt().line(LineKind::Popup, text);
  return answer;
}

void jpopupmenu_destroy(t_jpopupmenu* menu) { delete menu; }

void jmouse_getposition_global(int* x, int* y) {
  t_rect r{0, 0, 0, 0};
  // Without a box the rectangle stays at the origin, and the mouse position is returned as it is.
  if (ObjInfo* oi = rt().objInfo(rt().boxObject)) r = oi->rect;
  // The mouse is kept relative to the box's corner: a box at x = 20 with the mouse at 5.5 gives
  // 25.5, which lround takes to 26.
  if (x) *x = static_cast<int>(std::lround(r.x + rt().mouse.x));
  if (y) *y = static_cast<int>(std::lround(r.y + rt().mouse.y));
}

}  // extern "C"
