// A machine: makes its own sound, a 220 Hz sine into m.out.
QV.define({
  kind: 'machine',
  title: 'Hum',
  build(m) {
    const osc = m.ac.createOscillator();
    osc.frequency.value = 220;
    const amp = m.ac.createGain();
    amp.gain.value = 0.5;
    osc.connect(amp);
    amp.connect(m.out);
    osc.start();
    globalThis.__keepAlive = [osc, amp];
  },
});
