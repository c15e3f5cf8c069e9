// The codec natives of __qv: decode (WAV, FLAC and MP3 bytes to planar
// float samples), btoa, atob and utf8. Base64 itself is in Base64.h.
#ifndef QVCORE_CODECS_H
#define QVCORE_CODECS_H

#include <quickjs.h>

namespace qvcore {

// Stores decode, btoa, atob and utf8 on `qv`, in that order.
void installCodecNatives(JSContext* ctx, JSValueConst qv);

}  // namespace qvcore

#endif
