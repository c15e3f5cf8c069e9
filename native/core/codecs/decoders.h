/* Whole-file decoders for audio held in memory: WAV, FLAC and MP3 to
 * interleaved 32-bit float frames. Each returns NULL on failure; the result
 * is released with qv_decode_free. */
#ifndef QV_DECODERS_H
#define QV_DECODERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

float* qv_decode_wav(const void* data, size_t size, unsigned* channels, unsigned* sampleRate, uint64_t* frames);
float* qv_decode_flac(const void* data, size_t size, unsigned* channels, unsigned* sampleRate, uint64_t* frames);
float* qv_decode_mp3(const void* data, size_t size, unsigned* channels, unsigned* sampleRate, uint64_t* frames);
void qv_decode_free(float* samples);

#ifdef __cplusplus
}
#endif

#endif
