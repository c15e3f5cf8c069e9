// Our layer built against Max's headers sees Max's layout of every type it
// shares with an external, and keeps its own class record behind Max's
// t_class (sdk_layout.h; the Windows build only).
#include "sdk_layout.h"

#include <type_traits>

#include "runtime.h"

static_assert(std::is_standard_layout_v<qvmax::ClassRec> && offsetof(qvmax::ClassRec, c) == 0,
              "a class the layer makes is a t_class first");
