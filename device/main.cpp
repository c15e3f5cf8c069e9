// The external's entry point: Max calls ext_main once when it loads the
// file, and it registers the box class qv.fx~ with its messages.
#include "device/qvfx.h"

#include <type_traits>

#include "platform/max/host/sdk_layout.h"

#ifdef QV_MAX_SDK
// Max allocates the object at the class's size and fills its box header
// (jbox_new) as its own headers lay it out: the record must begin with it.
static_assert(std::is_same_v<decltype(_qvfx::ob), t_pxjbox> && offsetof(_qvfx, ob) == 0,
              "the object begins with Max's t_pxjbox");
#endif

#ifdef _WIN32
#include <windows.h>

// The DLL's own entry. Without it MinGW's start-up code asks for DllMain by
// name and Max's MSP import library offers MaxAudio.dll's, so loading the
// device would run Max's entry with the device's handle. The C and thread
// runtimes linked in keep their own per-thread hooks; nothing to do here.
extern "C" BOOL WINAPI DllMain(HINSTANCE dll, DWORD reason, LPVOID reserved) {
  (void)dll, (void)reason, (void)reserved;
  return TRUE;
}
#endif

// Methods go through void(*)(void) so the cast to `method` is plainly meant.
#define QV_METHOD(f) ((method)(void (*)(void))(f))

extern "C" C74_EXPORT void ext_main(void* r) {
  (void)r;
  t_class* c = class_new("qv.fx~", QV_METHOD(qvfx_new), QV_METHOD(qvfx_free), long(sizeof(_qvfx)), nullptr, A_GIMME, 0);
  c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
  jbox_initclass(c, 0);
  class_dspinitjbox(c);

  class_addmethod(c, QV_METHOD(qvfx_dsp64), "dsp64", A_CANT, 0);
  class_addmethod(c, QV_METHOD(qvfx_paint), "paint", A_CANT, 0);
  class_addmethod(c, QV_METHOD(qvfx_mousedown), "mousedown", A_CANT, 0);
  class_addmethod(c, QV_METHOD(qvfx_mousedrag), "mousedrag", A_CANT, 0);
  class_addmethod(c, QV_METHOD(qvfx_mouseup), "mouseup", A_CANT, 0);
  class_addmethod(c, QV_METHOD(qvfx_mousemove), "mousemove", A_CANT, 0);
  class_addmethod(c, QV_METHOD(qvfx_assist), "assist", A_CANT, 0);
  class_addmethod(c, QV_METHOD(qvfx_restore), "restore", A_GIMME, 0);
  class_addmethod(c, QV_METHOD(qvfx_start), "start", 0);
  class_addmethod(c, QV_METHOD(qvfx_effect), "effect", A_GIMME, 0);
  class_addmethod(c, QV_METHOD(qvfx_next), "next", 0);
  class_addmethod(c, QV_METHOD(qvfx_prev), "prev", 0);
  class_addmethod(c, QV_METHOD(qvfx_macro), "macro", A_LONG, A_FLOAT, 0);
  class_addmethod(c, QV_METHOD(qvfx_tempo), "tempo", A_FLOAT, 0);
  class_addmethod(c, QV_METHOD(qvfx_songtime), "songtime", A_FLOAT, 0);
  class_addmethod(c, QV_METHOD(qvfx_playing), "playing", A_LONG, 0);

  CLASS_ATTR_DEFAULT(c, "patching_rect", 0, "0. 0. 640. 160.");
  class_register(CLASS_BOX, c);
  s_class = c;
}
