/* The WAV, FLAC and MP3 decoders of dr_libs, compiled from the copy that
 * miniaudio carries. Everything else miniaudio offers is switched off. */
#define MINIAUDIO_IMPLEMENTATION
#define MA_NO_DEVICE_IO
#define MA_NO_ENGINE
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_NODE_GRAPH
#define MA_NO_GENERATION
#define MA_NO_ENCODING
#define MA_NO_THREADING
#include <miniaudio.h>

#include "decoders.h"

float* qv_decode_wav(const void* data, size_t size, unsigned* channels, unsigned* sampleRate, uint64_t* frames) {
  ma_uint64 n = 0;
  float* out = ma_dr_wav_open_memory_and_read_pcm_frames_f32(data, size, channels, sampleRate, &n, NULL);
  *frames = n;
  return out;
}

float* qv_decode_flac(const void* data, size_t size, unsigned* channels, unsigned* sampleRate, uint64_t* frames) {
  ma_uint64 n = 0;
  float* out = ma_dr_flac_open_memory_and_read_pcm_frames_f32(data, size, channels, sampleRate, &n, NULL);
  *frames = n;
  return out;
}

float* qv_decode_mp3(const void* data, size_t size, unsigned* channels, unsigned* sampleRate, uint64_t* frames) {
  ma_dr_mp3_config cfg = {0, 0};
  ma_uint64 n = 0;
  float* out = ma_dr_mp3_open_memory_and_read_pcm_frames_f32(data, size, &cfg, &n, NULL);
  *channels = cfg.channels;
  *sampleRate = cfg.sampleRate;
  *frames = n;
  return out;
}

/* All three decoders allocate with the default callbacks, i.e. malloc. */
void qv_decode_free(float* samples) { ma_free(samples, NULL); }
