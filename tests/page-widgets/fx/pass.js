// The input passes through the wet side unchanged; no screen, so the
// header's meter is the page's first canvas.
QV.define({
  kind: 'effect',
  title: 'Pass',
  mix: typeof globalThis.__mix === 'number' ? globalThis.__mix : 1,
  build(m) {
    m.input.connect(m.out);
    globalThis.__waves = { input: new Float32Array(1024).fill(7), out: new Float32Array(3).fill(7) };
  },
});
