// decodeAudioData over the environment's decode request: junk is refused,
// WAV, FLAC and MP3 files become buffers with the file's channels, length
// and rate. The files are made here (the MP3 with lame).
#include <cstdio>
#include <filesystem>

#include "tests/page-shim/ShimTest.h"

using qvtest::ShimPage;

namespace {

// Appends the low bytes of v, least significant first, as RIFF fields need them: le(out, 16, 4)
// appends 10 00 00 00. The count must stay within 4, because shifting a 32-bit value by 32 or more
// is undefined.
void le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// The same with the most significant byte first, the order FLAC uses: be(out, 34, 3) appends 00 00
// 22. The value is 64 bits wide so that the packed STREAMINFO field fits in one call.
void be(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

// Interleaved 16-bit frames: a 375 Hz sine on channel 0, noise on channel 1.
std::vector<int16_t> samples(int channels, int frames, int rate) {
  // The shape test calls this again with the same arguments to get its expected values, so the
  // result must depend on nothing but the arguments.
  const std::vector<float> a = qvtest::sine(size_t(frames), 375, 0.4, rate);
  const std::vector<float> b = qvtest::noise(size_t(frames), 9);
  std::vector<int16_t> out;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) out.push_back(int16_t(std::lrint((c == 0 ? a : b)[size_t(i)] * 32767)));
  return out;
}

std::string wav(int channels, int frames, int rate) {
  const std::vector<int16_t> s = samples(channels, frames, rate);
  std::string out = "RIFF";
  // The RIFF size counts what follows this field: 36 more header bytes and the data. For 24000
  // stereo frames that is 36 + 96000 = 96036.
  le(out, uint32_t(36 + s.size() * 2), 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, uint32_t(channels), 2);
  le(out, uint32_t(rate), 4);
  // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
  le(out, uint32_t(rate * channels * 2), 4);
  le(out, uint32_t(channels * 2), 2);
  le(out, 16, 2);
  out += "data";
  le(out, uint32_t(s.size() * 2), 4);
  for (int16_t v : s) le(out, uint16_t(v), 2);
  return out;
}

// FLAC's frame header checksum: polynomial 0x07, start value 0, high bit first, over everything
// from the given offset to the end. It must therefore run before the checksum byte itself is
// appended.
uint8_t crc8(const std::string& bytes, size_t from) {
  uint8_t crc = 0;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= uint8_t(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// The checksum that closes a FLAC frame: polynomial 0x8005, start value 0. It covers the whole
// frame, including the header and its 8-bit checksum.
uint16_t crc16(const std::string& bytes, size_t from) {
  uint16_t crc = 0;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= uint16_t(uint8_t(bytes[i]) << 8);
    for (int k = 0; k < 8; ++k) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// A FLAC file of verbatim 16-bit frames (at most 127 frames of 4096).
std::string flac(int channels, int frames, int rate) {
  const std::vector<int16_t> s = samples(channels, frames, rate);
  const int block = 4096;
  std::string out = "fLaC";
  out += char(0x80);  // last metadata block, STREAMINFO
  // The length of the STREAMINFO body written below: 2 + 2 + 3 + 3 + 8 + 16 bytes.
  be(out, 34, 3);
  be(out, block, 2);
  be(out, block, 2);
  // Smallest and largest frame size in bytes; zero means unknown in FLAC.
  be(out, 0, 3);
  be(out, 0, 3);
  // Packs four fields into 64 bits: 20 for the rate, 3 for the channels less one, 5 for the sample
  // bits less one (15 for 16 bits) and 36 for the number of frames.
  be(out, (uint64_t(rate) << 44) | (uint64_t(channels - 1) << 41) | (uint64_t(15) << 36) | uint64_t(frames), 8);
  out += std::string(16, '\0');  // no MD5
  // 10000 frames make blocks of 4096, 4096 and 1808. The counter n goes into the header as one
  // byte, which FLAC's variable-length number coding allows only below 128.
  for (int first = 0, n = 0; first < frames; first += block, ++n) {
    const int count = std::min(block, frames - first);
    const size_t start = out.size();
    out += char(0xFF);
    out += char(0xF8);
    out += char(0x70);                              // block size in 16 bits after the header; rate from STREAMINFO
    out += char(((channels - 1) << 4) | (4 << 1));  // independent channels, 16 bits
    out += char(n);
    be(out, uint64_t(count - 1), 2);
    out += char(crc8(out, start));
    for (int c = 0; c < channels; ++c) {
      out += char(0x02);  // verbatim
      // Channels are not interleaved in FLAC: each subframe holds one channel's whole block. Its
      // 8-bit header and 16-bit samples end on a byte boundary, so the closing checksum needs no
      // padding before it.
      for (int i = 0; i < count; ++i) be(out, uint16_t(s[size_t((first + i) * channels + c)]), 2);
    }
    be(out, crc16(out, start), 2);
  }
  return out;
}

// An MP3 made by lame from a WAV; empty when that fails.
std::string mp3(int channels, int frames, int rate) {
  qvtest::ScratchDir scratch("qv-shim-mp3");
  const std::string& dir = scratch.path;
  if (dir.empty()) return {};
  qvtest::spill(dir + "/in.wav", wav(channels, frames, rate));
  const std::string cmd = "lame --quiet -b 128 '" + dir + "/in.wav' '" + dir + "/out.mp3' 2>/dev/null";
  // A missing lame also gives a non-zero status. The empty string then fails the ASSERT_FALSE in
  // the shape test, which names the file.
  if (std::system(cmd.c_str()) != 0) return {};
  return qvtest::slurp(dir + "/out.mp3");
}

// Decodes the file at path through the page, ticking until it settles.
std::string decoded(ShimPage& p, const std::string& path) {
  // Needs a global ac on the page. The result is reset to 'pending' first, so a second call cannot
  // read the first one's answer, and the buffer stays in got for later checks. The path is put
  // inside a quoted script string, so it must hold no single quote.
  p.run(
      "globalThis.res = 'pending';"
      " ac.decodeAudioData(__qv.readBytes('" +
      path +
      "')).then("
      "b => { res = [b.numberOfChannels, b.length, b.sampleRate].join(); globalThis.got = b; },"
      "e => { res = 'rejected: ' + e.message; }); 1");
  // Gives up after 20 ticks; a promise that never settles then returns "pending" and fails the
  // caller's comparison.
  for (int i = 0; i < 20 && p.run("res") == "pending"; ++i) {
    p.page.tickAfter(5);
  }
  return p.run("res");
}

}  // namespace

PAGE_TEST(ShimDecode, JunkIsRefusedWithTheDeviceText) {
  ShimPage p;
  p.files.files["fx/junk.bin"] = std::string(64, 'x');
  p.run("globalThis.ac = new AudioContext(); 1");
  EXPECT_EQ(decoded(p, "fx/junk.bin"), "rejected: cannot decode audio here");
  // The callbacks are attached when given.
  p.run(
      "globalThis.cb = '';"
      " ac.decodeAudioData(__qv.readBytes('fx/junk.bin'), () => { cb = 'ok'; }, e => { cb = e.message; }); 1");
  for (int i = 0; i < 20 && p.run("cb") == ""; ++i) {
    p.page.tickAfter(5);
  }
  EXPECT_EQ(p.run("cb"), "cannot decode audio here");
  // A refused file must not upload anything: no batch holds a "bf" operation.
  EXPECT_EQ(p.run("show(batches.filter(b => b.some(o => o[0] === 'bf')).length)"), "0");
}

PAGE_TEST(ShimDecode, FilesBecomeBuffersWithTheFileShape) {
  const struct {
    const char* name;
    std::string bytes;
    int channels, frames, rate;
    // False for the MP3, whose encoder adds delay and padding, so the decoded length need not
    // equal the input's.
    bool exactLength;
  } cases[] = {
      {"fx/a.wav", wav(2, 24000, 48000), 2, 24000, 48000, true},
      {"fx/mono.wav", wav(1, 1000, 22050), 1, 1000, 22050, true},
      {"fx/a.flac", flac(2, 10000, 44100), 2, 10000, 44100, true},
      {"fx/a.mp3", mp3(1, 48000, 48000), 1, 48000, 48000, false},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    ShimPage p;
    p.files.files[c.name] = c.bytes;
    p.run("globalThis.ac = new AudioContext(); 1");
    const std::string got = decoded(p, c.name);
    // The same shape as the native decoder's answer.
    const std::string native =
        p.run("const d = __qv.decode(__qv.readBytes('" + std::string(c.name) + "')); [d.ch, d.len, d.sr].join()");
    EXPECT_EQ(got, native) << c.name;
    if (c.exactLength) {
      EXPECT_EQ(got, std::to_string(c.channels) + "," + std::to_string(c.frames) + "," + std::to_string(c.rate))
          << c.name;
      // Channel 0 holds the file's sine, channel 1 its noise.
      const std::vector<int16_t> s = samples(c.channels, c.frames, c.rate);
      for (int ch = 0; ch < c.channels; ++ch)
        for (int i : {0, 1, 100, c.frames - 1}) {
          const double v =
              std::stod(p.run("got.getChannelData(" + std::to_string(ch) + ")[" + std::to_string(i) + "]"));
          // The file was made by scaling with 32767, but decoding divides by 32768, so the
          // expected value comes from the stored integer: 16384 reads back as 0.5.
          EXPECT_NEAR(v, s[size_t(i * c.channels + ch)] / 32768.0, 1e-6) << c.name << " ch " << ch << " at " << i;
        }
    } else {
      EXPECT_EQ(got.substr(0, 2), "1,") << c.name;
      EXPECT_NE(got.find(",48000"), std::string::npos) << c.name;
    }
    // A decoded buffer is uploaded whole when first used.
    p.run("globalThis.batches.length = 0; const s = ac.createBufferSource(); s.buffer = got; 1");
    // Fields 2 to 4 of the operation are channels, frames and rate, so the stereo WAV gives
    // [[2,24000,48000]]. The outer list also proves that there was exactly one upload.
    const std::string ops = p.run("show(opsNamed('bf').map(o => o.slice(2, 5)))");
    EXPECT_EQ(ops, "[[" + got + "]]") << c.name;
  }
}

PAGE_TEST(ShimDecode, AnEnvironmentOfflineContextIsTheFallback) {
  ShimPage p;
  p.files.files["fx/junk.bin"] = std::string(64, 'x');
  p.run(R"js(
    globalThis.made = [];
    globalThis.OfflineAudioContext = class {
      constructor(ch, len, rate) { made.push([ch, len, rate].join()); }
      decodeAudioData(data) {
        if (globalThis.refuse === 'plain') return Promise.reject();
        if (globalThis.refuse) return Promise.reject(new Error('theirs'));
        const seen = new Uint8Array(data)[0];
        return Promise.resolve({ numberOfChannels: 1, length: 3, sampleRate: 22050,
          getChannelData: () => new Float32Array([seen, 2, 3]) });
      }
    };
    globalThis.ac = new AudioContext();
    1)js");
  // The kept copy reaches the fallback although the request took the original.
  EXPECT_EQ(decoded(p, "fx/junk.bin"), "1,3,22050");
  // 120 is the code of 'x', the first byte of the file, so the fallback saw the real data. It was
  // constructed once, with one channel, one frame and 44100 Hz.
  EXPECT_EQ(p.run("Array.from(got.getChannelData(0)).join() + '|' + made.join()"), "120,2,3|1,1,44100");
  p.run("globalThis.refuse = true; 1");
  EXPECT_EQ(decoded(p, "fx/junk.bin"), "rejected: theirs");
  // A rejection without a reason has no message to pass on, so the shim's own text is expected.
  p.run("globalThis.refuse = 'plain'; 1");
  EXPECT_EQ(decoded(p, "fx/junk.bin"), "rejected: could not decode");
}
