// Knobs from the table the test puts in __specs (one section), each
// logging its onChange into __changes[i].
QV.define({
  kind: 'effect',
  title: 'Knobs',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const sec = m.section('Knobs', { cols: 4 });
    globalThis.__changes = [];
    globalThis.__k = (globalThis.__specs || []).map((spec, i) => {
      __changes.push([]);
      return sec.knob(Object.assign({ onChange: (v) => __changes[i].push(v) }, spec));
    });
  },
});
